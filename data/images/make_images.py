#!/usr/bin/env python3
"""Draws the pictures of the windows into this folder. Run by hand with Debian's python3 and python3-pil
(/usr/bin/python3 make_images.py); the PNGs are
committed. The icons share one flat look: grey bodies with dark outlines, blue, green and red accents. Pictures are drawn at four times their size and shrunk, for smooth edges."""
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


# ---------------------------------------------------------------------------------------------------
# Icons of the wizard, the tool bar, the result views and the small windows. Every icon is drawn on a
# 64-unit square by a function of a Pen, so one drawing serves every size; a Pen can also be narrowed
# to a part of the square (Pen.sub) to place a small badge or a second object.

import math

OUT = (58, 68, 84, 255)          # outlines
BODY = (214, 220, 228, 255)      # light grey bodies
BODY2 = (170, 180, 194, 255)     # darker grey parts
BLUE = (51, 102, 187, 255)
LBLUE = (134, 176, 230, 255)
GREEN = (46, 139, 87, 255)
LGREEN = (120, 200, 140, 255)
RED = (204, 51, 51, 255)
ORANGE = (240, 150, 40, 255)
GOLD = (232, 186, 60, 255)
FOLDER = (246, 196, 80, 255)
FOLDER_DARK = (214, 156, 44, 255)
LOST = (232, 112, 92, 255)
LOST_DARK = (188, 72, 60, 255)
MAC = (112, 164, 228, 255)
MAC_DARK = (70, 120, 196, 255)
WHITE = (255, 255, 255, 255)
PAPER = (250, 250, 250, 255)


class Pen:
    """Draws in 64-unit coordinates onto a supersampled canvas."""

    def __init__(self, draw, px, ox=0.0, oy=0.0, scale=1.0):
        self.d = draw
        self.px = px          # canvas pixels of one unit at scale 1
        self.ox, self.oy, self.sc = ox, oy, scale

    def sub(self, x, y, size):
        """A pen whose 64-unit square is the square of side size at (x, y) of this one."""
        return Pen(self.d, self.px, self.ox + x * self.sc, self.oy + y * self.sc, self.sc * size / 64.0)

    def p(self, x, y):
        return ((self.ox + x * self.sc) * self.px, (self.oy + y * self.sc) * self.px)

    def w(self, width):
        return max(1, int(round(width * self.sc * self.px)))

    def box(self, x1, y1, x2, y2):
        a, b = self.p(x1, y1), self.p(x2, y2)
        return [a[0], a[1], b[0], b[1]]

    def rect(self, x1, y1, x2, y2, fill=None, outline=None, width=3, r=0):
        if r > 0:
            self.d.rounded_rectangle(self.box(x1, y1, x2, y2), radius=r * self.sc * self.px, fill=fill,
                                     outline=outline, width=self.w(width) if outline else 0)
        else:
            self.d.rectangle(self.box(x1, y1, x2, y2), fill=fill, outline=outline,
                             width=self.w(width) if outline else 0)

    def circle(self, cx, cy, r, fill=None, outline=None, width=3):
        self.d.ellipse(self.box(cx - r, cy - r, cx + r, cy + r), fill=fill, outline=outline,
                       width=self.w(width) if outline else 0)

    def ellipse(self, x1, y1, x2, y2, fill=None, outline=None, width=3):
        self.d.ellipse(self.box(x1, y1, x2, y2), fill=fill, outline=outline, width=self.w(width) if outline else 0)

    def poly(self, pts, fill=None, outline=None, width=3):
        q = [self.p(x, y) for x, y in pts]
        self.d.polygon(q, fill=fill)
        if outline:
            self.d.line(q + [q[0]], fill=outline, width=self.w(width), joint="curve")

    def line(self, pts, fill=OUT, width=3):
        q = [self.p(x, y) for x, y in pts]
        self.d.line(q, fill=fill, width=self.w(width), joint="curve")
        # round caps
        r = self.w(width) / 2.0
        for x, y in (q[0], q[-1]):
            self.d.ellipse([x - r, y - r, x + r, y + r], fill=fill)

    def arc(self, cx, cy, r, start, end, fill=OUT, width=3):
        self.d.arc(self.box(cx - r, cy - r, cx + r, cy + r), start, end, fill=fill, width=self.w(width))


def render(name, size, painter):
    img = Image.new("RGBA", (size * S, size * S), (0, 0, 0, 0))
    pen = Pen(ImageDraw.Draw(img), size * S / 64.0)
    painter(pen)
    save(img, name, size, size)


# ---- parts ----

def arrow(p, pts, colour, width=6, head=9):
    """A thick line through the points with a head at the last one."""
    p.line(pts[:-1] + [pts[-1]], fill=colour, width=width)
    (x1, y1), (x2, y2) = pts[-2], pts[-1]
    a = math.atan2(y2 - y1, x2 - x1)
    tip = (x2 + math.cos(a) * head * 0.6, y2 + math.sin(a) * head * 0.6)
    left = (x2 + math.cos(a + 2.3) * head, y2 + math.sin(a + 2.3) * head)
    right = (x2 + math.cos(a - 2.3) * head, y2 + math.sin(a - 2.3) * head)
    p.poly([tip, left, right], fill=colour)


def hard_disk(p, lost=False):
    # Seen from above: the case, the platter with its hub, the head arm.
    p.rect(6, 10, 58, 54, fill=BODY, outline=OUT, width=3, r=6)
    p.circle(27, 32, 16, fill=BODY2, outline=OUT, width=2)
    p.circle(27, 32, 9, outline=(150, 160, 176, 255), width=1.5)
    p.circle(27, 32, 4, fill=OUT)
    p.line([(49, 18), (33, 36)], fill=OUT, width=4)
    p.circle(49, 18, 4.5, fill=BLUE)
    p.circle(50, 47, 2.5, fill=GREEN)
    if lost:
        lost_badge(p)


def drive_box(p, y, h=16, led=GREEN, fill=BODY):
    # A drive seen from the front: a flat box with a slot and a light.
    p.rect(6, y, 58, y + h, fill=fill, outline=OUT, width=3, r=3)
    p.line([(12, y + h / 2), (36, y + h / 2)], fill=BODY2, width=2.5)
    p.circle(50, y + h / 2, 2.6, fill=led)


def volume(p, lost=False):
    drive_box(p, 22, 20)
    if lost:
        lost_badge(p)


def lost_badge(p):
    # A red disc with a question mark: found again, not listed by the disk itself.
    b = p.sub(34, 34, 30)
    b.circle(32, 32, 28, fill=RED, outline=WHITE, width=5)
    b.arc(32, 24, 11, 190, 400, fill=WHITE, width=8)
    b.line([(33, 34), (32, 40)], fill=WHITE, width=8)
    b.circle(32, 50, 4.5, fill=WHITE)


def memory_card(p):
    body = [(18, 6), (42, 6), (50, 14), (50, 58), (14, 58), (14, 10)]
    p.poly(body, fill=BLUE, outline=OUT, width=3)
    for x in (21, 27, 33, 39):
        p.rect(x, 10, x + 3, 19, fill=GOLD)
    p.rect(19, 28, 45, 52, fill=WHITE, r=2)
    p.line([(23, 36), (41, 36)], fill=BODY2, width=3)
    p.line([(23, 44), (35, 44)], fill=BODY2, width=3)


def optical_disc(p):
    p.circle(32, 32, 27, fill=(222, 228, 238, 255), outline=OUT, width=3)
    p.arc(32, 32, 21, 200, 290, fill=(150, 205, 235, 255), width=6)
    p.arc(32, 32, 21, 20, 110, fill=(240, 180, 210, 255), width=6)
    p.circle(32, 32, 9, fill=BODY2, outline=OUT, width=2)
    p.circle(32, 32, 3.5, fill=WHITE)


def media_player(p):
    p.rect(17, 4, 47, 60, fill=(72, 82, 100, 255), outline=OUT, width=3, r=6)
    p.rect(21, 9, 43, 33, fill=LBLUE, r=2)
    # a note on the screen
    p.line([(35, 14), (35, 27)], fill=WHITE, width=2.5)
    p.line([(35, 14), (40, 16)], fill=WHITE, width=2.5)
    p.ellipse(28, 24, 35, 30, fill=WHITE)
    p.circle(32, 46, 9, fill=BODY, outline=OUT, width=2)
    p.circle(32, 46, 3.5, fill=(72, 82, 100, 255))


def raid_set(p):
    for i, y in enumerate((6, 24, 42)):
        drive_box(p, y, 15, led=(GREEN if i != 1 else ORANGE))


def usb_stick(p):
    p.rect(44, 24, 60, 40, fill=BODY, outline=OUT, width=3)
    p.rect(49, 28, 53, 31, fill=OUT)
    p.rect(49, 33, 53, 36, fill=OUT)
    p.rect(4, 20, 46, 44, fill=BLUE, outline=OUT, width=3, r=5)
    p.circle(13, 32, 3, fill=LGREEN)


def magnifier(p, x=30, y=30, size=34, fill=(236, 244, 252, 255)):
    m = p.sub(x, y, size)
    m.line([(44, 44), (58, 58)], fill=OUT, width=10)
    m.circle(26, 26, 20, fill=fill, outline=OUT, width=6)


def folder(p, colour=FOLDER, dark=FOLDER_DARK, open_=False):
    p.poly([(4, 14), (24, 14), (29, 20), (60, 20), (60, 54), (4, 54)], fill=dark, outline=OUT, width=3)
    if open_:
        p.rect(10, 24, 54, 46, fill=PAPER)
        p.poly([(4, 54), (12, 30), (63, 30), (56, 54)], fill=colour, outline=OUT, width=3)
    else:
        p.rect(4, 26, 60, 54, fill=colour, outline=OUT, width=3, r=2)


def mac_folder(p, colour=MAC, dark=MAC_DARK):
    # The rounded folder of the other platform's volumes: a soft tab and a lighter band along the top.
    p.rect(4, 12, 30, 26, fill=dark, outline=OUT, width=3, r=5)
    p.rect(4, 18, 60, 54, fill=dark, outline=OUT, width=3, r=5)
    p.rect(4, 24, 60, 54, fill=colour, outline=OUT, width=3, r=5)
    p.line([(10, 30), (54, 30)], fill=WHITE, width=3)


def page(p, colour=PAPER, lines=True, line_colour=BODY2):
    p.poly([(12, 4), (40, 4), (52, 16), (52, 60), (12, 60)], fill=colour, outline=OUT, width=3)
    p.poly([(40, 4), (40, 16), (52, 16)], fill=BODY, outline=OUT, width=2)
    if lines:
        for y in (26, 34, 42, 50):
            p.line([(19, y), (45 if y != 50 else 35, y)], fill=line_colour, width=3)


def trash_bin(p):
    p.poly([(16, 20), (48, 20), (44, 58), (20, 58)], fill=BODY, outline=OUT, width=3)
    p.rect(12, 13, 52, 20, fill=BODY2, outline=OUT, width=3, r=2)
    p.rect(26, 8, 38, 13, outline=OUT, width=3)
    for x in (26, 32, 38):
        p.line([(x, 27), (x, 51)], fill=BODY2, width=3)


def circular_arrows(p, colour=GREEN, r=20, cx=32, cy=32, width=6):
    p.arc(cx, cy, r, 200, 340, fill=colour, width=width)
    p.arc(cx, cy, r, 20, 160, fill=colour, width=width)
    for ang in (340, 160):
        a = math.radians(ang)
        x, y = cx + r * math.cos(a), cy + r * math.sin(a)
        t = a + math.pi / 2
        h = width * 1.6
        p.poly([(x + math.cos(t) * h, y + math.sin(t) * h),
                (x + math.cos(t + 2.3) * h * 0.9 + 0, y + math.sin(t + 2.3) * h * 0.9),
                (x + math.cos(t - 2.3) * h * 0.9, y + math.sin(t - 2.3) * h * 0.9)], fill=colour)


def gear(p, cx=32, cy=32, r=22, colour=BODY2):
    pts = []
    teeth = 8
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        rr = r if (i % 4) in (0, 1) else r * 0.74
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    p.poly(pts, fill=colour, outline=OUT, width=2.5)
    p.circle(cx, cy, r * 0.34, fill=WHITE, outline=OUT, width=2.5)


def eraser(p, colour=RED):
    a = math.radians(-40)
    def rot(x, y):
        return (32 + x * math.cos(a) - y * math.sin(a), 32 + x * math.sin(a) + y * math.cos(a))
    p.poly([rot(-24, -10), rot(24, -10), rot(24, 10), rot(-24, 10)], fill=WHITE, outline=OUT, width=3)
    p.poly([rot(2, -10), rot(24, -10), rot(24, 10), rot(2, 10)], fill=colour, outline=OUT, width=3)


def wrench(p):
    # A spanner lying from bottom left to top right; the jaw's gap is cut out of the head.
    a = math.radians(-45)
    def rot(x, y):
        return (32 + x * math.cos(a) - y * math.sin(a), 32 + x * math.sin(a) + y * math.cos(a))
    p.poly([rot(-28, -5), rot(12, -5), rot(12, 5), rot(-28, 5)], fill=BODY2, outline=OUT, width=3)
    p.circle(*rot(-28, 0), 5, fill=BODY2, outline=OUT, width=3)
    p.circle(*rot(18, 0), 13, fill=BODY2, outline=OUT, width=3)
    p.poly([rot(18, -5), rot(34, -5), rot(34, 5), rot(18, 5)], fill=(0, 0, 0, 0))
    p.line([rot(18, -5), rot(29, -5)], fill=OUT, width=2.5)
    p.line([rot(18, 5), rot(29, 5)], fill=OUT, width=2.5)
    p.line([rot(18, -5), rot(18, 5)], fill=OUT, width=2.5)


def check_mark(p, colour=GREEN, width=8):
    p.line([(12, 34), (26, 48), (52, 18)], fill=colour, width=width)


def cross(p, colour=RED, width=8):
    p.line([(16, 16), (48, 48)], fill=colour, width=width)
    p.line([(48, 16), (16, 48)], fill=colour, width=width)


def question(p, colour=WHITE, width=7):
    p.arc(32, 24, 11, 190, 400, fill=colour, width=width)
    p.line([(33, 34), (32, 40)], fill=colour, width=width)
    p.circle(32, 50, width * 0.6, fill=colour)


def round_badge(p, colour, glyph):
    p.circle(32, 32, 28, fill=colour, outline=OUT, width=2)
    glyph(p)


def envelope(p):
    p.rect(6, 14, 58, 50, fill=PAPER, outline=OUT, width=3, r=3)
    p.line([(8, 17), (32, 36), (56, 17)], fill=OUT, width=3)


def monitor(p):
    p.rect(6, 8, 58, 44, fill=(72, 82, 100, 255), outline=OUT, width=3, r=3)
    p.rect(11, 13, 53, 39, fill=LBLUE)
    p.rect(26, 44, 38, 52, fill=BODY2)
    p.rect(18, 52, 46, 57, fill=BODY2, outline=OUT, width=2, r=2)


def globe(p):
    p.circle(32, 32, 27, fill=LBLUE, outline=OUT, width=3)
    p.ellipse(20, 5, 44, 59, outline=OUT, width=2.5)
    p.line([(32, 5), (32, 59)], fill=OUT, width=2.5)
    p.line([(5, 32), (59, 32)], fill=OUT, width=2.5)
    p.arc(32, 2, 34, 55, 125, fill=OUT, width=2.5)
    p.arc(32, 62, 34, 235, 305, fill=OUT, width=2.5)


def pulse(p, colour=RED, width=4):
    p.line([(4, 34), (18, 34), (24, 22), (31, 46), (37, 28), (41, 34), (60, 34)], fill=colour, width=width)


# ---- pictures by name ----

def media_pictures():
    render("media_harddisk", 64, hard_disk)
    render("media_card", 64, memory_card)
    render("media_cd", 64, optical_disc)
    render("media_player", 64, media_player)
    render("media_raid", 64, raid_set)


def volume_type_pictures():
    render("disk_volume", 32, volume)
    render("disk_harddisk", 32, hard_disk)
    render("disk_volume_lost", 32, lambda p: volume(p, lost=True))
    render("disk_cd", 32, optical_disc)
    render("disk_removable", 32, usb_stick)
    render("disk_harddisk_lost", 32, lambda p: hard_disk(p, lost=True))


def scenario_pictures():
    def explore(p):
        folder(p.sub(0, 2, 52))
        magnifier(p, 28, 26, 36)

    def deleted(p):
        # a file coming back out of the bin
        trash_bin(p.sub(0, 10, 50))
        p.arc(44, 26, 14, 180, 300, fill=GREEN, width=6)
        arrow(p, [(48, 13), (52, 14)], GREEN, width=6, head=11)

    def formatted(p):
        drive_box(p.sub(0, 0, 64), 8, 20)
        # the lightning of a format across the box
        p.poly([(36, 26), (26, 42), (33, 42), (27, 58), (42, 38), (35, 38), (42, 26)], fill=GOLD, outline=OUT, width=2)
        magnifier(p, 34, 30, 30)

    def lost_volumes(p):
        # a disk bar with its partitions, one of them dashed (lost) and searched for
        p.rect(4, 10, 60, 30, fill=BODY, outline=OUT, width=3, r=3)
        p.rect(8, 14, 24, 26, fill=BLUE)
        for x in range(28, 56, 6):
            p.rect(x, 14, x + 3, 26, fill=ORANGE)
        magnifier(p, 24, 26, 38)

    def wipe(p):
        page(p.sub(0, 0, 56))
        eraser(p.sub(22, 22, 42))

    def diags(p):
        hard_disk(p.sub(0, 0, 50))
        p.rect(14, 40, 62, 62, fill=WHITE, outline=OUT, width=2.5, r=3)
        pulse(p.sub(14, 19, 48), width=5)

    def tools(p):
        drive_box(p, 38, 20)
        wrench(p.sub(16, -2, 44))

    for name, fn in (("op_explore", explore), ("op_deletedscan", deleted), ("op_formattedscan", formatted),
                     ("op_lostvolumescan", lost_volumes), ("op_wipe", wipe), ("op_diskdiags", diags),
                     ("op_disktools", tools)):
        render(name, 64, fn)


def image_file(p):
    page(p, lines=False)
    p.rect(18, 30, 46, 50, fill=BODY2, outline=OUT, width=2, r=2)
    p.circle(40, 40, 2.5, fill=GREEN)


def disk_tool_pictures():
    def store(p):
        hard_disk(p.sub(0, 0, 40))
        image_file(p.sub(26, 18, 46))
        arrow(p, [(14, 44), (14, 54), (28, 54)], BLUE, width=5, head=9)

    def restore(p):
        image_file(p.sub(0, 0, 40))
        hard_disk(p.sub(22, 22, 42))
        arrow(p, [(46, 6), (56, 6), (56, 18)], BLUE, width=5, head=9)

    def copy(p):
        hard_disk(p.sub(0, 0, 38))
        hard_disk(p.sub(26, 26, 38))
        arrow(p, [(42, 8), (54, 8), (54, 22)], GREEN, width=5, head=10)

    def cleanup(p):
        drive_box(p, 38, 20)
        # a broom over the volume
        p.line([(50, 4), (30, 30)], fill=(150, 100, 50, 255), width=5)
        p.poly([(22, 26), (36, 36), (26, 46), (10, 38)], fill=GOLD, outline=OUT, width=2.5)
        for (x, y) in ((46, 22), (54, 30), (40, 14)):
            p.line([(x - 3, y), (x + 3, y)], fill=BLUE, width=2.5)
            p.line([(x, y - 3), (x, y + 3)], fill=BLUE, width=2.5)

    def wipe(p):
        hard_disk(p.sub(0, 0, 52))
        eraser(p.sub(22, 22, 42))

    def view(p):
        hard_disk(p.sub(0, 0, 48))
        m = p.sub(20, 20, 44)
        m.line([(44, 44), (58, 58)], fill=OUT, width=10)
        m.circle(26, 26, 21, fill=WHITE, outline=OUT, width=6)
        for i, y in enumerate((18, 26, 34)):
            for j, x in enumerate((15, 23, 31)):
                if (i + j) % 2:
                    m.rect(x, y - 2.5, x + 4, y + 2.5, fill=BLUE)
                else:
                    m.rect(x + 1, y - 2.5, x + 3, y + 2.5, fill=OUT)

    def refresh(p):
        hard_disk(p.sub(0, 0, 48))
        c = p.sub(26, 26, 38)
        c.circle(32, 32, 30, fill=WHITE, outline=OUT, width=3)
        circular_arrows(c, GREEN, r=17, width=7)

    for name, fn in (("op_diskstore", store), ("op_diskrestore", restore), ("op_diskcopy", copy),
                     ("op_diskcleanup", cleanup), ("op_diskwipe", wipe), ("op_diskview", view),
                     ("op_diskrefresh", refresh)):
        render(name, 64, fn)


def toolbar_pictures():
    def about(p):
        round_badge(p, BLUE, lambda q: (q.circle(32, 18, 4.5, fill=WHITE), q.rect(28, 26, 36, 48, fill=WHITE, r=2)))

    def help_(p):
        round_badge(p, GREEN, question)

    def create_image(p):
        hard_disk(p.sub(0, 0, 40))
        image_file(p.sub(26, 18, 46))

    def restore_image(p):
        image_file(p.sub(0, 0, 40))
        hard_disk(p.sub(22, 22, 42))

    def exit_(p):
        p.rect(10, 6, 38, 58, fill=BODY, outline=OUT, width=3, r=2)
        p.poly([(10, 6), (30, 12), (30, 62), (10, 58)], fill=BODY2, outline=OUT, width=3)
        p.circle(25, 34, 2.5, fill=OUT)
        arrow(p, [(34, 32), (58, 32)], RED, width=6, head=11)

    def load_image(p):
        folder(p.sub(0, 8, 50), open_=True)
        image_file(p.sub(26, 0, 38))

    def options(p):
        gear(p)

    def refresh(p):
        circular_arrows(p, GREEN, r=22, width=7)

    def remote(p):
        monitor(p)
        arrow(p.sub(12, 10, 40), [(10, 32), (54, 32)], WHITE, width=7, head=12)

    def save(p):
        p.poly([(6, 40), (6, 58), (58, 58), (58, 40)], fill=BODY, outline=OUT, width=3)
        arrow(p, [(32, 4), (32, 38)], GREEN, width=9, head=16)

    def folder_report(p):
        folder(p.sub(0, 14, 48))
        page(p.sub(24, 0, 44))

    def search(p):
        magnifier(p, 4, 4, 56)

    def wipe(p):
        eraser(p)

    def open_save_path(p):
        folder(p.sub(0, 10, 54), open_=True)
        arrow(p, [(34, 34), (56, 8)], GREEN, width=6, head=12)

    def email(p):
        envelope(p)
        hard_disk(p.sub(34, 30, 30))

    def disk_refresh(p):
        hard_disk(p.sub(0, 0, 48))
        c = p.sub(26, 26, 38)
        c.circle(32, 32, 30, fill=WHITE, outline=OUT, width=3)
        circular_arrows(c, GREEN, r=17, width=7)

    for name, fn in (("tb_about", about), ("tb_help", help_), ("tb_createimage", create_image),
                     ("tb_restoreimage", restore_image), ("tb_exit", exit_), ("tb_loadimage", load_image),
                     ("tb_options", options), ("tb_raid", raid_set), ("tb_refresh", refresh), ("tb_remote", remote),
                     ("tb_save", save), ("tb_saveFolderReport", folder_report), ("tb_search", search),
                     ("tb_wipe", wipe), ("tb_opensavepath", open_save_path), ("tb_emailrecovery", email),
                     ("tb_diskRefresh", disk_refresh)):
        render(name, 32, fn)


def result_item_pictures():
    def lost_mark(p):
        # lost and deleted items: a small red cross in the corner
        b = p.sub(36, 36, 28)
        b.circle(32, 32, 30, fill=RED, outline=WHITE, width=4)
        b.line([(20, 20), (44, 44)], fill=WHITE, width=9)
        b.line([(44, 20), (20, 44)], fill=WHITE, width=9)

    render("folderclosed", 32, lambda p: folder(p))
    render("folderopen", 32, lambda p: folder(p, open_=True))
    render("folderclosed_mac", 32, lambda p: mac_folder(p))
    render("folderlostclosed", 32, lambda p: folder(p, LOST, LOST_DARK))
    render("folderlostopen", 32, lambda p: folder(p, LOST, LOST_DARK, open_=True))
    render("folderlostclosed_mac", 32, lambda p: mac_folder(p, LOST, LOST_DARK))
    render("file", 32, lambda p: page(p))
    render("filelost", 32, lambda p: (page(p, colour=(252, 232, 228, 255), line_colour=(220, 150, 140, 255)),
                                      lost_mark(p)))
    render("foldersearch", 32, lambda p: (folder(p), magnifier(p, 26, 22, 38)))
    render("folderclosedbig_mac", 128, lambda p: mac_folder(p))
    render("folderlostclosedbig_mac", 128, lambda p: mac_folder(p, LOST, LOST_DARK))
    # The legend under the result tree: the tree's two folder pictures (of a folder and of a lost folder)
    # at the height of a line of text.
    render("wiz_legend_lost", 16, lambda p: mac_folder(p, LOST, LOST_DARK))
    render("wiz_legend_normal", 16, lambda p: mac_folder(p))


def search_pictures():
    # The search edit's button and its menu arrow, and the thumbnail view's placeholder picture.
    render("search", 16, lambda p: magnifier(p, 2, 2, 60))
    render("details3", 16, lambda p: p.poly([(14, 24), (50, 24), (32, 44)], fill=OUT, outline=OUT, width=3))
    render("unknown", 128, lambda p: (page(p, lines=False), round_badge(p.sub(16, 20, 32), BLUE, question)))


def small_window_pictures():
    render("btn_back", 16, lambda p: arrow(p, [(52, 32), (16, 32)], BLUE, width=10, head=20))
    render("btn_forward", 16, lambda p: arrow(p, [(12, 32), (48, 32)], BLUE, width=10, head=20))
    render("arrowright", 16, lambda p: arrow(p, [(12, 32), (48, 32)], OUT, width=9, head=18))
    render("arrowdown", 16, lambda p: arrow(p, [(32, 12), (32, 48)], OUT, width=9, head=18))

    def warn(p):
        p.poly([(32, 4), (61, 58), (3, 58)], fill=GOLD, outline=OUT, width=3)
        p.line([(32, 22), (32, 40)], fill=OUT, width=7)
        p.circle(32, 49, 4, fill=OUT)

    render("warn", 24, warn)
    render("raid", 48, raid_set)
    render("ico_lang", 48, globe)
    render("wiz_SelectVolume", 48, lambda p: (hard_disk(p.sub(0, 0, 52)), check_badge(p)))
    render("wiz_destdisk", 48, lambda p: (hard_disk(p.sub(0, 0, 52)), target_badge(p)))
    render("wiz_SelectSaveVol", 48, lambda p: (volume(p.sub(0, 0, 52)), target_badge(p)))
    render("opt_okbtn", 16, lambda p: check_mark(p, width=10))
    render("opt_cancelbtn", 16, lambda p: cross(p, width=10))
    render("opt_helpbtn", 16, lambda p: round_badge(p, GREEN, lambda q: question(q, width=8)))


def check_badge(p):
    b = p.sub(32, 32, 32)
    b.circle(32, 32, 29, fill=GREEN, outline=WHITE, width=5)
    b.line([(17, 33), (28, 44), (47, 22)], fill=WHITE, width=8)


def target_badge(p):
    b = p.sub(32, 32, 32)
    b.circle(32, 32, 29, fill=BLUE, outline=WHITE, width=5)
    arrow(b, [(14, 32), (44, 32)], WHITE, width=8, head=14)


def wizard_icons():
    media_pictures()
    volume_type_pictures()
    scenario_pictures()
    disk_tool_pictures()
    toolbar_pictures()
    result_item_pictures()
    search_pictures()
    small_window_pictures()


if __name__ == "__main__":
    cancel()
    pause()
    play()
    chooser_arrow("chooser_back", True)
    chooser_arrow("chooser_forward", False)
    generic_file()
    wizard_icons()
