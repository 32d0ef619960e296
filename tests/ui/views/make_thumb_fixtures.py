#!/usr/bin/python3
"""Writes the thumbnail fixtures into OUTDIR.

    make_thumb_fixtures.py OUTDIR

plain.jpg       baseline JPEG, 64 x 48, no EXIF
progressive.jpg progressive JPEG, 200 x 150
exif.jpg        1600 x 1200 camera-style JPEG whose APP1 holds a 160 x 120 thumbnail (blue, unlike the
                red main picture)
wide.png        6000 x 10, tall.png 10 x 2000, small.png 100 x 50, photo.png 300 x 200
gif.bin         a 40 x 30 GIF at offset 2000 behind zero bytes
notes.txt       text without pictures
"""
import io
import os
import struct
import sys

from PIL import Image

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)


def noisy(w, h, colour):
    im = Image.new("RGB", (w, h), colour)
    px = im.load()
    for y in range(h):
        for x in range(w):
            r, g, b = colour
            px[x, y] = ((r + x * 7) % 256, (g + y * 5) % 256, (b + (x ^ y)) % 256)
    return im


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def jpeg(im, **kw):
    buf = io.BytesIO()
    im.save(buf, "JPEG", **kw)
    return buf.getvalue()


save("plain.jpg", jpeg(noisy(64, 48, (200, 40, 40)), quality=90))
save("progressive.jpg", jpeg(noisy(200, 150, (40, 160, 40)), quality=85, progressive=True))

# A camera picture: SOI, APP1 "Exif" with IFD1 pointing at the embedded thumbnail, then the main picture.
thumb = jpeg(Image.new("RGB", (160, 120), (0, 0, 255)), quality=80)
main = jpeg(Image.new("RGB", (1600, 1200), (255, 0, 0)), quality=95)
tiff = bytearray(b"II*\x00" + struct.pack("<I", 8))
tiff += struct.pack("<H", 0) + struct.pack("<I", 14)  # IFD0: no entries, next IFD at 14
ifd1_entries = 2
data_offset = 14 + 2 + ifd1_entries * 12 + 4
tiff += struct.pack("<H", ifd1_entries)
tiff += struct.pack("<HHII", 0x0201, 4, 1, data_offset)
tiff += struct.pack("<HHII", 0x0202, 4, 1, len(thumb))
tiff += struct.pack("<I", 0)
tiff += thumb
app1 = b"Exif\x00\x00" + bytes(tiff)
# Large pictures of a camera: pad the main picture with a comment so the file is about 6 MB.
padding = b""
rest = 6_000_000 - len(main) - len(app1)
while rest > 0:
    chunk = min(rest, 65000)
    padding += b"\xff\xfe" + struct.pack(">H", chunk + 2) + b"\x00" * chunk
    rest -= chunk + 4
save("exif.jpg", b"\xff\xd8" + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + padding + main[2:])

for name, size in (("wide.png", (6000, 10)), ("tall.png", (10, 2000)), ("small.png", (100, 50))):
    buf = io.BytesIO()
    Image.new("RGB", size, (30, 90, 200)).save(buf, "PNG")
    save(name, buf.getvalue())
buf = io.BytesIO()
noisy(300, 200, (10, 10, 120)).save(buf, "PNG")
save("photo.png", buf.getvalue())

buf = io.BytesIO()
Image.new("P", (40, 30), 3).save(buf, "GIF")
save("gif.bin", b"\x00" * 2000 + buf.getvalue() + b"\x00" * 600)

save("notes.txt", b"Shopping list: bread, milk, eggs.\n" * 40)
