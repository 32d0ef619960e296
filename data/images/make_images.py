#!/usr/bin/env python3
"""Draws the pictures of the windows into this folder. Run by hand (python3 make_images.py); the PNGs are
committed. Pictures are drawn at four times their size and shrunk, for smooth edges."""
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
S = 4  # supersampling factor


def canvas(w, h):
    return Image.new("RGBA", (w * S, h * S), (0, 0, 0, 0))


def save(img, name, w, h):
    img.resize((w, h), Image.LANCZOS).save(os.path.join(HERE, name + ".png"), optimize=True)


def cancel():
    w = h = 24
    img = canvas(w, h)
    d = ImageDraw.Draw(img)
    d.ellipse([1 * S, 1 * S, 23 * S, 23 * S], fill=(204, 51, 51, 255))
    d.line([7 * S, 7 * S, 17 * S, 17 * S], fill=(255, 255, 255, 255), width=3 * S)
    d.line([17 * S, 7 * S, 7 * S, 17 * S], fill=(255, 255, 255, 255), width=3 * S)
    save(img, "cancel", w, h)


def pause():
    w = h = 24
    img = canvas(w, h)
    d = ImageDraw.Draw(img)
    d.ellipse([1 * S, 1 * S, 23 * S, 23 * S], fill=(51, 102, 187, 255))
    d.rectangle([8 * S, 7 * S, 11 * S, 17 * S], fill=(255, 255, 255, 255))
    d.rectangle([13 * S, 7 * S, 16 * S, 17 * S], fill=(255, 255, 255, 255))
    save(img, "pause", w, h)


def play():
    w = h = 24
    img = canvas(w, h)
    d = ImageDraw.Draw(img)
    d.ellipse([1 * S, 1 * S, 23 * S, 23 * S], fill=(46, 139, 87, 255))
    d.polygon([(9 * S, 7 * S), (18 * S, 12 * S), (9 * S, 17 * S)], fill=(255, 255, 255, 255))
    save(img, "play", w, h)


def chooser_arrow(name, pointing_left):
    # 30 pixels wide: the strip's scroll buttons take their width from these glyphs.
    w, h = 30, 60
    img = canvas(w, h)
    d = ImageDraw.Draw(img)
    if pointing_left:
        pts = [(20 * S, 18 * S), (9 * S, 30 * S), (20 * S, 42 * S)]
    else:
        pts = [(10 * S, 18 * S), (21 * S, 30 * S), (10 * S, 42 * S)]
    d.line(pts, fill=(96, 96, 96, 255), width=4 * S, joint="curve")
    save(img, name, w, h)


def generic_file():
    w = h = 256
    img = canvas(w, h)
    d = ImageDraw.Draw(img)
    fold = 64
    body = [(48 * S, 16 * S), ((208 - fold) * S, 16 * S), (208 * S, (16 + fold) * S), (208 * S, 240 * S),
            (48 * S, 240 * S)]
    d.polygon(body, fill=(250, 250, 250, 255), outline=(120, 120, 120, 255))
    d.line(body + [body[0]], fill=(120, 120, 120, 255), width=4 * S)
    d.polygon([((208 - fold) * S, 16 * S), ((208 - fold) * S, (16 + fold) * S), (208 * S, (16 + fold) * S)],
              fill=(214, 214, 214, 255), outline=(120, 120, 120, 255))
    for i in range(6):
        y = (104 + i * 22) * S
        d.rectangle([72 * S, y, (184 if i % 3 != 2 else 150) * S, y + 8 * S], fill=(170, 170, 170, 255))
    save(img, "genericfile", w, h)


if __name__ == "__main__":
    cancel()
    pause()
    play()
    chooser_arrow("chooser_back", True)
    chooser_arrow("chooser_forward", False)
    generic_file()
