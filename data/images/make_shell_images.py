#!/usr/bin/env python3
"""Draws the start-up, bad-block and welcome pictures (splashscreen.png, badblk_popup.png, wiz_welcome_right.png)
with zlib only."""
import math
import struct
import zlib


def write_png(name, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(name, "wb") as f:
        f.write(png)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def recovered_bars(x, y, base, left, lengths, first_top, step, height):
    # Bars that stand for recovered files, filling from grey-white to green; base where none is.
    for i, length in enumerate(lengths):
        top = first_top + i * step
        if left <= x < left + length and top <= y < top + height:
            return mix((240, 240, 245), (120, 200, 120), (x - left) / length)
    return base


def splash(x, y, w=480, h=280):
    # A dark blue field with a platter: rings around a hub, and a lighter arc where files come back.
    base = mix((18, 42, 86), (40, 96, 160), y / h)
    cx, cy, r = 150, 140, 96
    d = math.hypot(x - cx, y - cy)
    if d < r:
        ring = 0.5 + 0.5 * math.cos(d / 3.0)
        base = mix((150, 160, 175), (205, 212, 222), ring)
        if d < 14:
            base = (70, 80, 95)
        angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
        if 300 <= angle <= 350 and 40 < d < 90:
            base = (250, 190, 60)
    # Three bars on the right stand for recovered files.
    base = recovered_bars(x, y, base, 280, (170, 130, 150), 92, 40, 18)
    if y >= h - 6:
        base = (250, 190, 60)
    return bytes(base)


def badblk(x, y, w=320, h=72):
    # A strip of disk blocks; a few are bad (red) among good (green) and unread (grey) ones.
    cell, gap = 16, 2
    col, row = x // (cell + gap), y // (cell + gap)
    inside = x % (cell + gap) < cell and y % (cell + gap) < cell and row < 4
    if not inside:
        return bytes((245, 245, 245))
    n = row * 18 + col
    if n in (23, 24, 41, 58):
        return bytes((210, 40, 40))
    if n > 60:
        return bytes((190, 190, 190))
    return bytes((70, 170, 90))


def welcome_right(x, y, w=180, h=280):
    # The welcome page's optional right-hand picture: the splash's blue with three recovered-file bars.
    base = mix((18, 42, 86), (40, 96, 160), y / h)
    base = recovered_bars(x, y, base, 30, (120, 90, 105), 100, 34, 16)
    if y >= h - 6:
        base = (250, 190, 60)
    return bytes(base)


write_png("splashscreen.png", 480, 280, splash)
write_png("badblk_popup.png", 320, 72, badblk)
write_png("wiz_welcome_right.png", 180, 280, welcome_right)


def icon(x, y, size=64):
    # The platter of the splash, small, on a transparent-looking blue tile.
    c = (size - 1) / 2.0
    d = math.hypot(x - c, y - c)
    if d > size / 2.0:
        return bytes((18, 42, 86))
    ring = 0.5 + 0.5 * math.cos(d / 1.6)
    if d < 5:
        return bytes((70, 80, 95))
    angle = math.degrees(math.atan2(y - c, x - c)) % 360
    if 300 <= angle <= 350 and 12 < d < 28:
        return bytes((250, 190, 60))
    return bytes(mix((150, 160, 175), (205, 212, 222), ring))


# The window icon: an ICO file holding one 64 x 64 picture as a 32-bit device-independent bitmap
# (rows bottom-up, blue-green-red-alpha, then an all-clear AND mask).
size = 64
pixels = bytearray()
for y in range(size - 1, -1, -1):
    for x in range(size):
        r, g, b = icon(x, y, size)
        pixels.extend((b, g, r, 255))
mask = bytes(size * (size // 8))
header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
image = header + bytes(pixels) + mask
with open("mainicon.ico", "wb") as f:
    f.write(struct.pack("<HHH", 0, 1, 1))
    f.write(struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16))
    f.write(image)
