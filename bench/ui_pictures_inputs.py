#!/usr/bin/python3
"""Inputs and the Pillow reference of ui_pictures_bench.

    ui_pictures_inputs.py make DIR     writes the benchmark pictures into DIR
    ui_pictures_inputs.py pillow FILE  decodes FILE with Pillow and prints "seconds peak_MiB"
"""
import os
import resource
import struct
import subprocess
import sys
import time

from PIL import Image


def picture(w, h, mode):
    # Smooth gradients with some texture: compresses like a photograph, not like a flat fill.
    grad = Image.linear_gradient("L").resize((w, h))
    noise = Image.effect_noise((w, h), 40)
    bands = [grad, noise, grad.rotate(90, expand=False).resize((w, h))]
    if mode == "RGBA":
        bands.append(Image.radial_gradient("L").resize((w, h)))
    return Image.merge(mode, bands)


def make(out):
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    src = picture(6000, 4000, "RGB")
    src.save(p("src.ppm"))
    for name, args in (("jpeg_baseline.jpg", []), ("jpeg_progressive.jpg", ["-progressive"])):
        with open(p(name), "wb") as f:
            subprocess.run(["cjpeg", "-quality", "90"] + args + [p("src.ppm")], check=True, stdout=f)
    os.remove(p("src.ppm"))
    rgba = picture(2000, 2000, "RGBA")
    rgba.save(p("png_plain.png"))
    subprocess.run(["convert", p("png_plain.png"), "-interlace", "PNG", p("png_adam7.png")], check=True)
    # RLE8 BMP of 2,000 x 2,000 in 64 colours: runs and literals.
    idx = picture(2000, 2000, "RGB").quantize(64)
    data = bytearray()
    px = idx.load()
    for y in range(1999, -1, -1):
        x = 0
        while x < 2000:
            v = px[x, y]
            run = 1
            while x + run < 2000 and run < 255 and px[x + run, y] == v:
                run += 1
            data += bytes((run, v))
            x += run
        data += b"\0\0"
    data += b"\0\1"
    pal = idx.getpalette()[:192]
    palette = b"".join(bytes((pal[3 * i + 2], pal[3 * i + 1], pal[3 * i], 0)) for i in range(64))
    info = struct.pack("<IiiHHIIiiII", 40, 2000, 2000, 1, 8, 1, len(data), 0, 0, 64, 0)
    offset = 14 + 40 + len(palette)
    with open(p("bmp_rle8.bmp"), "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data)
    picture(4000, 4000, "RGB").save(p("tiff_src.tif"))
    subprocess.run(["tiffcp", "-c", "lzw:2", p("tiff_src.tif"), p("tiff_lzw_pred.tif")], check=True)
    os.remove(p("tiff_src.tif"))
    # A frame header of 65,500 x 65,500 with tables and a scan header, and no picture data to speak of.
    sof = b"\xFF\xD8" + b"\xFF\xDB\x00\x43\x00" + b"\x01" * 64
    sof += b"\xFF\xC0\x00\x0B\x08" + struct.pack(">HH", 65500, 65500) + b"\x01\x01\x11\x00"
    for cls in (0x00, 0x10):
        sof += b"\xFF\xC4\x00\x14" + bytes((cls, 1)) + bytes(16)
    sof += b"\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00" + bytes(64) + b"\xFF\xD9"
    open(p("jpeg_sof65500.jpg"), "wb").write(sof)
    # A 100 x 100 grey TIFF whose one LZW strip (1 MiB of codes naming the entry being made) would
    # expand past 1 GiB.
    out_bits, bits, held = bytearray(), 0, 0
    def emit(c, width):
        nonlocal bits, held
        bits = (bits << width) | c
        held += width
        while held >= 8:
            out_bits.append((bits >> (held - 8)) & 255)
            held -= 8
        bits &= (1 << held) - 1
    width = 9
    while len(out_bits) < (1 << 20):
        emit(256, width)
        width, nxt = 9, 258
        emit(0, width)
        while nxt < 4094:
            emit(nxt, width)
            nxt += 1
            width = {511: 10, 1023: 11, 2047: 12}.get(nxt, width)
    if held:
        out_bits.append((bits << (8 - held)) & 255)
    entries = [(256, 4, 100), (257, 4, 100), (258, 3, 8), (259, 3, 5), (262, 3, 1), (273, 4, 0), (277, 3, 1),
               (278, 4, 100), (279, 4, len(out_bits))]
    end = 8 + 2 + 12 * len(entries) + 4
    t = b"II*\0" + struct.pack("<IH", 8, len(entries))
    for tag, typ, val in entries:
        val = end if tag == 273 else val
        t += struct.pack("<HHI", tag, typ, 1) + (struct.pack("<HH", val, 0) if typ == 3 else struct.pack("<I", val))
    open(p("tiff_lzw_bomb.tif"), "wb").write(t + struct.pack("<I", 0) + bytes(out_bits))


def pillow(path):
    start = time.perf_counter()
    try:
        Image.open(path).load()
    except Exception as e:  # the damaged inputs: Pillow's own refusal is its result
        print("refused:", e, file=sys.stderr)
    seconds = time.perf_counter() - start
    print("%.4f %.1f" % (seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0))


if __name__ == "__main__":
    {"make": make, "pillow": pillow}[sys.argv[1]](sys.argv[2])
