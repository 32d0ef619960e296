#!/usr/bin/python3
"""Writes the picture fixtures of the reader tests, each with the picture its reader must give.

    make_fixtures.py OUTDIR

For every fixture NAME it writes OUTDIR/NAME.<ext> and OUTDIR/NAME.expect: b"KVEX", width and height
(32-bit little-endian) and then one red, green, blue, alpha quadruple of 16-bit little-endian values per
pixel. OUTDIR/manifest.txt lists "NAME FILE" per line. Expected pictures come from Pillow (8-bit values
x 257), from djpeg -dct fast -nosmooth for JPEG (x 256), or, for 16-bit fixtures that Pillow only reads
at 8 bits, from the values written, checked against Pillow's reading of their top 8 bits.
"""
import io
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
manifest = []


def write_expect(name, width, height, pixels16):
    with open(os.path.join(OUT, name + ".expect"), "wb") as f:
        f.write(b"KVEX" + struct.pack("<II", width, height))
        f.write(b"".join(struct.pack("<4H", *p) for p in pixels16))


def add(name, filename, width, height, pixels16):
    write_expect(name, width, height, pixels16)
    manifest.append("%s %s" % (name, filename))


def pillow_expect(path, transform=None):
    im = Image.open(path)
    im.seek(0)
    if transform:
        im = transform(im)
    im = im.convert("RGBA")
    return im.size, [tuple(v * 257 for v in p) for p in im.getdata()]


def add_pillow(name, filename, transform=None):
    (w, h), px = pillow_expect(os.path.join(OUT, filename), transform)
    add(name, filename, w, h, px)


def pattern(w, h, mode="RGB"):
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 255) // max(1, w - 1), (y * 255) // max(1, h - 1), ((x ^ y) * 37) & 255)
                for y in range(h) for x in range(w)])
    return im.convert(mode) if mode != "RGB" else im


def path(filename):
    return os.path.join(OUT, filename)


def run(*args):
    subprocess.run(list(args), check=True)


def read_pnm(data):
    # P5 or P6 with maxval 255, as djpeg writes them.
    parts = data.split(maxsplit=4)
    kind, w, h, maxval, rest = parts[0], int(parts[1]), int(parts[2]), int(parts[3]), parts[4]
    assert maxval == 255
    channels = 1 if kind == b"P5" else 3
    return w, h, channels, rest[: w * h * channels]


# ---------------------------------------------------------------- JPEG: djpeg's samples x 256
def add_jpeg(name, cjpeg_args, src, cut=None):
    src_ppm = path(name + "_src.ppm")
    src.save(src_ppm)
    jpg = path(name + ".jpg")
    with open(jpg, "wb") as f:
        subprocess.run(["cjpeg"] + cjpeg_args + [src_ppm], check=True, stdout=f)
    os.remove(src_ppm)
    if cut:
        data = open(jpg, "rb").read()
        open(jpg, "wb").write(data[: len(data) * cut[0] // cut[1]])
    # djpeg answers 2 after a warning (data that end early) but still writes every row.
    done = subprocess.run(["djpeg", "-dct", "fast", "-nosmooth", jpg], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    assert done.returncode in (0, 2) and done.stdout, name
    pnm = done.stdout
    w, h, ch, raw = read_pnm(pnm)
    px = []
    for i in range(w * h):
        if ch == 1:
            g = raw[i] * 256
            px.append((g, g, g, 0xFFFF))
        else:
            px.append((raw[3 * i] * 256, raw[3 * i + 1] * 256, raw[3 * i + 2] * 256, 0xFFFF))
    add(name, name + ".jpg", w, h, px)


add_jpeg("jpeg_baseline", [], pattern(64, 48))
add_jpeg("jpeg_odd444", ["-sample", "1x1"], pattern(37, 29))
add_jpeg("jpeg_progressive", ["-progressive"], pattern(120, 90))
def with_white(im):
    im.paste((255, 255, 255), (0, 0, 16, 16))
    return im


add_jpeg("jpeg_grey", ["-grayscale"], with_white(pattern(50, 40)))
add_jpeg("jpeg_grey_progressive", ["-grayscale", "-progressive"], pattern(33, 21))
add_jpeg("jpeg_restart", ["-restart", "1"], pattern(80, 64))
add_jpeg("jpeg_truncated", [], pattern(96, 96), cut=(1, 2))
add_jpeg("jpeg_progressive_truncated", ["-progressive"], pattern(96, 96), cut=(2, 3))

# CMYK: libjpeg hands out the stored samples; Pillow stores them inverted (Adobe). The reader's rule
# takes n = min(c, m, y), cut so that n + k <= 255, and gives (c - n, m - n, y - n) x 256.
def cmyk_rule(c, m, y, k):
    n = min(c, m, y)
    if n + k > 255:
        n = 255 - k
    return ((c - n) * 256, (m - n) * 256, (y - n) * 256, 0xFFFF)


for name, ink in (("jpeg_cmyk_k0", (55, 155, 205, 255)), ("jpeg_cmyk_k250", (55, 155, 205, 5))):
    Image.new("CMYK", (16, 16), ink).save(path(name + ".jpg"), quality=100)
    stored = tuple(255 - v for v in ink)
    add(name, name + ".jpg", 16, 16, [cmyk_rule(*stored)] * 256)

# A picture Pillow renders (for the viewer shots): CMYK with a gradient.
cmyk = Image.new("CMYK", (96, 64))
cmyk.putdata([(x * 2, y * 3, 255 - x * 2, 0) for y in range(64) for x in range(96)])
cmyk.save(path("view_cmyk.jpg"), quality=95)

# ---------------------------------------------------------------- GIF: Pillow
def add_gif(name, im, **kw):
    im.save(path(name + ".gif"), **kw)
    add_pillow(name, name + ".gif")


add_gif("gif_plain", pattern(40, 30).quantize(256), interlace=False)
add_gif("gif_interlaced", pattern(61, 47).quantize(200), interlace=True)
add_gif("gif_two_colours", pattern(23, 17, "1").convert("P"), interlace=False)
add_gif("gif_noise", Image.effect_noise((160, 120), 90).convert("P"), interlace=False)
solid = Image.new("P", (200, 50), 3)
solid.putpalette([i % 256 for i in range(768)])
add_gif("gif_solid", solid, interlace=False)  # long runs: every code is the KwKwK case
tr = pattern(32, 32).quantize(16)
tr.paste(5, (4, 4, 20, 20))
add_gif("gif_transparent", tr, transparency=5, interlace=False)
frames = [pattern(30, 20).quantize(64), Image.new("RGB", (30, 20), (200, 10, 10)).quantize(4)]
frames[0].save(path("gif_animated.gif"), save_all=True, append_images=frames[1:], duration=100, loop=0,
               interlace=False)
add_pillow("gif_animated", "gif_animated.gif")
run("convert", path("gif_noise.gif"), "-interlace", "GIF", path("gif_magick.gif"))
add_pillow("gif_magick", "gif_magick.gif")

# ---------------------------------------------------------------- BMP: Pillow
pattern(37, 23).save(path("bmp_24.bmp"))
add_pillow("bmp_24", "bmp_24.bmp")
pattern(41, 19).quantize(256).save(path("bmp_8.bmp"))
add_pillow("bmp_8", "bmp_8.bmp")
pattern(35, 13, "1").save(path("bmp_1.bmp"))
add_pillow("bmp_1", "bmp_1.bmp")
pattern(3000, 100).save(path("bmp_wide.bmp"))
add_pillow("bmp_wide", "bmp_wide.bmp", lambda im: im.crop((0, 0, 2000, 100)))
pattern(100, 3000).save(path("bmp_tall.bmp"))
# Stored bottom-up: the first 2,000 stored rows are the picture's lowest.
add_pillow("bmp_tall", "bmp_tall.bmp", lambda im: im.crop((0, 1000, 100, 3000)))


def bmp_file(width, height, bits, compression, palette, pixel_data, masks=b""):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixel_data), 2835, 2835,
                       len(palette) // 4, 0)
    offset = 14 + len(info) + len(masks) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixel_data), 0, 0, offset) + info + masks + palette + pixel_data


def grey_palette(n):
    return b"".join(bytes((i * 255 // (n - 1),) * 3 + (0,)) for i in range(n))


def colour_palette(n):
    return b"".join(bytes(((i * 53) & 255, (i * 101) & 255, (i * 197) & 255, 0)) for i in range(n))


# 4-bit, written here (Pillow writes only 1, 8, 24 and 32 bits).
w, h = 21, 9
rows = []
for y in range(h):
    nibbles = [(x + y) % 16 for x in range(w)] + [0]
    row = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, w, 2))
    rows.append(row + b"\0" * (-len(row) % 4))
open(path("bmp_4.bmp"), "wb").write(bmp_file(w, h, 4, 0, colour_palette(16), b"".join(rows)))
add_pillow("bmp_4", "bmp_4.bmp")

# 16-bit 5-5-5: the reader keeps the 5 bits as the top of 8 (v << 3), where Pillow also fills the low
# bits (v << 3 | v >> 2); the values written are the expectation, checked against Pillow's to within that.
w, h = 13, 7
vals = [((x * 2) << 10) | ((y * 4) << 5) | ((x + y) & 31) for y in range(h) for x in range(w)]
rows = []
for y in range(h):
    row = b"".join(struct.pack("<H", vals[y * w + x]) for x in range(w))
    rows.append(row + b"\0" * (-len(row) % 4))
open(path("bmp_16.bmp"), "wb").write(bmp_file(w, h, 16, 0, b"", b"".join(reversed(rows))))
expect = [(((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3) for v in vals]
_, got = pillow_expect(path("bmp_16.bmp"))
for e, g in zip(expect, got):
    assert all(0 <= gv // 257 - ev <= 7 for ev, gv in zip(e, g)), (e, g)
add("bmp_16", "bmp_16.bmp", w, h, [tuple(v * 257 for v in e) + (0xFFFF,) for e in expect])

# Top-down 24-bit.
w, h = 11, 6
src = pattern(w, h)
rows = []
for y in range(h):
    row = b"".join(bytes(reversed(src.getpixel((x, y)))) for x in range(w))
    rows.append(row + b"\0" * (-len(row) % 4))
open(path("bmp_topdown.bmp"), "wb").write(bmp_file(w, -h, 24, 0, b"", b"".join(rows)))
add_pillow("bmp_topdown", "bmp_topdown.bmp")


def rle8_encode(rows):
    """rows bottom-up, each a list of indexes; runs, literals, end of line and end of bitmap."""
    out = bytearray()
    for row in rows:
        i = 0
        while i < len(row):
            run = 1
            while i + run < len(row) and run < 255 and row[i + run] == row[i]:
                run += 1
            if run >= 3 or len(row) - i < 3:
                out += bytes((run, row[i]))
                i += run
            else:
                j = i
                while j < len(row) and j - i < 255 and not (j + 2 < len(row) and row[j] == row[j + 1] == row[j + 2]):
                    j += 1
                lit = row[i:j]
                if len(lit) < 3:
                    for v in lit:
                        out += bytes((1, v))
                else:
                    out += bytes((0, len(lit))) + bytes(lit) + (b"\0" if len(lit) % 2 else b"")
                i = j
        out += b"\0\0"
    out += b"\0\1"
    return bytes(out)


w, h = 64, 40
idx = [[((x // 8) + (y // 5) * 3 + (1 if x % 13 == 0 else 0)) % 40 for x in range(w)] for y in range(h)]
open(path("bmp_rle8.bmp"), "wb").write(
    bmp_file(w, h, 8, 1, colour_palette(40), rle8_encode(list(reversed(idx)))))
add_pillow("bmp_rle8", "bmp_rle8.bmp")

# 8 x 8 RLE8 with a delta (2, 3): two stored rows, a jump 2 columns right and 3 rows up, then the rest.
# Pillow 9.4 reads a delta's two bytes twice, so its expectation is taken from the same picture with the
# skipped pixels written as runs of index 0 instead of the delta.
tail = bytes((3, 4)) + b"\0\0" + bytes((8, 5)) + b"\0\0" + bytes((8, 6)) + b"\0\0" + b"\0\1"
head = bytes((8, 1)) + b"\0\0" + bytes((3, 2))
open(path("bmp_rle8_delta.bmp"), "wb").write(
    bmp_file(8, 8, 8, 1, colour_palette(8), head + b"\0\x02\x02\x03" + tail))
skipped = bytes((5, 0)) + b"\0\0" + (bytes((8, 0)) + b"\0\0") * 2 + bytes((5, 0))
# Pillow also wants the rows after the end of the bitmap written out.
nodelta = head + skipped + tail[:-2] + bytes((8, 0)) + b"\0\0\0\1"
open(path("rle8_nodelta.bmp"), "wb").write(bmp_file(8, 8, 8, 1, colour_palette(8), nodelta))
(w, h), px = pillow_expect(path("rle8_nodelta.bmp"))
os.remove(path("rle8_nodelta.bmp"))
add("bmp_rle8_delta", "bmp_rle8_delta.bmp", w, h, px)

# ImageMagick's BMP: the 124-byte header, and 32-bit bit fields whose masks lie inside it (its default for a
# picture with an alpha channel); BMP3 is the 40-byte header. A 108-byte header is the 124-byte one without
# its last 16 bytes. Odd sizes give padded rows.
pattern(7, 5).save(path("magick_src.png"))
for name, args in (("bmp_magick_v3_24", ["-type", "TrueColor", "BMP3:"]),
                   ("bmp_magick_v5_24", ["-type", "TrueColor", "BMP:"]),
                   ("bmp_magick_v5_32", ["-type", "TrueColorAlpha", "BMP:"])):
    run("convert", path("magick_src.png"), *args[:-1], args[-1] + path(name + ".bmp"))
    add_pillow(name, name + ".bmp")
data = open(path("bmp_magick_v5_32.bmp"), "rb").read()
assert struct.unpack_from("<IHI", data, 14)[0] == 124 and struct.unpack_from("<H", data, 28)[0] == 32
pixels = data[struct.unpack_from("<I", data, 10)[0]:]
v4 = data[14:14 + 108]
v4 = struct.pack("<I", 108) + v4[4:]
open(path("bmp_magick_v4_32.bmp"), "wb").write(
    b"BM" + struct.pack("<IHHI", 14 + 108 + len(pixels), 0, 0, 14 + 108) + v4 + pixels)
add_pillow("bmp_magick_v4_32", "bmp_magick_v4_32.bmp")
os.remove(path("magick_src.png"))

# ---------------------------------------------------------------- PNG
# Pillow writes 8-bit and 1-bit files; the others are written here and checked against Pillow.
def png_file(width, height, depth, ctype, raw_rows, interlace=0, extra_chunks=()):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, ctype, 0, 0, interlace)
    body = b"".join(chunk(k, d) for k, d in extra_chunks)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + body +
            chunk(b"IDAT", zlib.compress(raw_rows)) + chunk(b"IEND", b""))


def pack_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def widen(v, depth):
    return {1: v * 0xFFFF, 2: v * 0x5555, 4: v * 0x1111, 8: v * 257, 16: v}[depth]


def add_png_written(name, width, height, depth, ctype, pixel, extra_chunks=(), transparent=None, palette=None,
                    pillow_alpha=True):
    """pixel(x, y) gives the raw samples; filter type (y % 5) exercises every filter."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bpp = max(1, channels * depth // 8)
    raw = bytearray()
    prev = None
    expect = []
    for y in range(height):
        row = pack_row([s for x in range(width) for s in pixel(x, y)], depth)
        ft = y % 5
        filtered = bytearray()
        for i, b in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            u = prev[i] if prev else 0
            c = prev[i - bpp] if prev and i >= bpp else 0
            if ft == 1:
                p = a
            elif ft == 2:
                p = u
            elif ft == 3:
                p = (a + u) // 2
            elif ft == 4:
                pa, pb, pc = abs(u - c), abs(a - c), abs(a + u - 2 * c)
                p = a if pa <= pb and pa <= pc else (u if pb <= pc else c)
            else:
                p = 0
            filtered.append((b - p) & 255)
        raw += bytes((ft,)) + filtered
        prev = row
        for x in range(width):
            s = pixel(x, y)
            if ctype == 0:
                g = widen(s[0], depth)
                expect.append((g, g, g, 0 if transparent is not None and s[0] == transparent else 0xFFFF))
            elif ctype == 2:
                rgb = tuple(widen(v, depth) for v in s)
                expect.append(rgb + (0 if transparent is not None and tuple(s) == transparent else 0xFFFF,))
            elif ctype == 3:
                expect.append(palette[s[0]])
            elif ctype == 4:
                g = widen(s[0], depth)
                expect.append((g, g, g, widen(s[1], depth)))
            else:
                expect.append(tuple(widen(v, depth) for v in s))
    open(path(name + ".png"), "wb").write(png_file(width, height, depth, ctype, bytes(raw), 0, extra_chunks))
    # Pillow's reading must agree at 8 bits (it narrows 16-bit samples by dropping the low byte).
    im = Image.open(path(name + ".png"))
    assert im.size == (width, height), name
    if im.mode.startswith("I"):  # 16-bit grey: Pillow keeps the full value
        for e, g in zip(expect, im.getdata()):
            assert e[0] == g, (name, e, g)
        add(name, name + ".png", width, height, expect)
        return
    (pw, ph), got = pillow_expect(path(name + ".png"))
    for e, g in zip(expect, got):
        channels_checked = 4 if pillow_alpha else 3  # Pillow drops a 16-bit colour key
        assert tuple(v >> 8 for v in e)[:channels_checked] == tuple(v // 257 for v in g)[:channels_checked], (name, e, g)
    add(name, name + ".png", width, height, expect)


for depth in (1, 2, 4, 8, 16):
    add_png_written("png_grey%d" % depth, 19, 11, depth, 0, lambda x, y, d=depth: ((x * 7 + y * 3) % (1 << d),))
add_png_written("png_grey8_trns", 12, 9, 8, 0, lambda x, y: ((x * 20 + y) % 256,),
                extra_chunks=[(b"tRNS", struct.pack(">H", 41))], transparent=41)
add_png_written("png_rgb16", 17, 9, 16, 2, lambda x, y: (x * 3855, y * 7000, (x * y * 911) % 65536))
add_png_written("png_rgb16_trns", 8, 8, 16, 2, lambda x, y: (x * 1000, y * 1000, 5),
                extra_chunks=[(b"tRNS", struct.pack(">3H", 3000, 2000, 5))], transparent=(3000, 2000, 5),
                pillow_alpha=False)
add_png_written("png_rgb8_trns", 8, 8, 8, 2, lambda x, y: (x * 30, y * 30, 7),
                extra_chunks=[(b"tRNS", struct.pack(">3H", 60, 90, 7))], transparent=(60, 90, 7))
add_png_written("png_ga16", 10, 10, 16, 4, lambda x, y: (x * 6000, y * 6500))
add_png_written("png_rgba16", 10, 7, 16, 6, lambda x, y: (x * 6000, y * 9000, 40000, (x + y) * 4000))
pal = [(i * 40 % 256, i * 90 % 256, 255 - i * 30 % 256) for i in range(8)]
alphas = [255, 0, 128, 255, 7]
palette16 = [(r * 257, g * 257, b * 257, (alphas[i] if i < len(alphas) else 255) * 257) for i, (r, g, b) in enumerate(pal)]
for depth in (1, 2, 4, 8):
    add_png_written("png_pal%d" % depth, 13, 6, depth, 3, lambda x, y, d=depth: ((x + y) % min(8, 1 << d),),
                    extra_chunks=[(b"PLTE", bytes(v for p in pal for v in p)), (b"tRNS", bytes(alphas))],
                    palette=palette16)
# An ancillary chunk of unknown type and a known one are passed over; wrong check values pass unnoticed.
add_png_written("png_chunks", 9, 9, 8, 2, lambda x, y: (x * 25, y * 25, 99),
                extra_chunks=[(b"tEXt", b"Comment\0hello"), (b"zzZz", b"whatever")])

for name, im in (("png_rgb", pattern(45, 33)), ("png_rgba", pattern(30, 20, "RGBA")),
                 ("png_la", pattern(20, 20, "LA")), ("png_p", pattern(25, 15).quantize(50)),
                 ("png_bilevel", pattern(31, 9, "1"))):
    if name == "png_rgba":
        im.putalpha(Image.linear_gradient("L").resize(im.size))
    im.save(path(name + ".png"))
    add_pillow(name, name + ".png")

for name, src in (("png_adam7_rgba", "png_rgba"), ("png_adam7_p", "png_p"), ("png_adam7_rgb", "png_rgb")):
    run("convert", path(src + ".png"), "-interlace", "PNG", path(name + ".png"))
    assert open(path(name + ".png"), "rb").read()[28] == 1, name
    add_pillow(name, name + ".png")
add_png_written("png_tiny", 3, 2, 8, 2, lambda x, y: (x * 80, y * 200, 1))
run("convert", path("png_tiny.png"), "-interlace", "PNG", path("png_adam7_tiny.png"))
add_pillow("png_adam7_tiny", "png_adam7_tiny.png")

# ---------------------------------------------------------------- TIFF
pattern(40, 30).save(path("tiff_rgb.tif"))
add_pillow("tiff_rgb", "tiff_rgb.tif")
pattern(40, 30).save(path("tiff_rgb_lzw.tif"), compression="tiff_lzw")
add_pillow("tiff_rgb_lzw", "tiff_rgb_lzw.tif")
pattern(33, 27).save(path("tiff_rgb_packbits.tif"), compression="packbits")
add_pillow("tiff_rgb_packbits", "tiff_rgb_packbits.tif")
pattern(40, 30, "L").save(path("tiff_grey.tif"))
add_pillow("tiff_grey", "tiff_grey.tif")
pattern(40, 30, "RGBA").save(path("tiff_rgba.tif"))
add_pillow("tiff_rgba", "tiff_rgba.tif")
pattern(25, 25, "CMYK").save(path("tiff_cmyk.tif"))
add_pillow("tiff_cmyk", "tiff_cmyk.tif")
pattern(64, 50).save(path("tiff_rgb_src.tif"))
run("tiffcp", "-c", "lzw:2", "-r", "7", path("tiff_rgb_src.tif"), path("tiff_rgb_lzw_pred.tif"))
add_pillow("tiff_rgb_lzw_pred", "tiff_rgb_lzw_pred.tif")
run("tiffcp", "-B", "-c", "lzw", path("tiff_grey.tif"), path("tiff_grey_be_lzw.tif"))
add_pillow("tiff_grey_be_lzw", "tiff_grey_be_lzw.tif")
run("tiffcp", "-B", "-c", "packbits", path("tiff_rgb_src.tif"), path("tiff_rgb_be_packbits.tif"))
add_pillow("tiff_rgb_be_packbits", "tiff_rgb_be_packbits.tif")
run("tiffcp", "-p", "separate", path("tiff_grey.tif"), path("tiff_grey_separate.tif"))
add_pillow("tiff_grey_separate", "tiff_grey_separate.tif")
run("tiffcp", "-p", "separate", path("tiff_rgb_src.tif"), path("tiff_rgb_separate.tif"))  # refused
run("tiffcp", "-B", "-c", "lzw", path("tiff_rgb_src.tif"), path("refuse_rgb_be_lzw.tif"))
os.remove(path("tiff_rgb_src.tif"))
big = pattern(300, 200)
big.save(path("tiff_rgb_big_lzw.tif"), compression="tiff_lzw")  # several 12-bit code tables
add_pillow("tiff_rgb_big_lzw", "tiff_rgb_big_lzw.tif")
# Pillow applies a TIFF's orientation tag when it loads the picture.
for orientation in (2, 3, 4, 5, 6, 7, 8):
    name = "tiff_orient%d" % orientation
    pattern(20, 12).save(path(name + ".tif"), tiffinfo={274: orientation})
    assert Image.open(path(name + ".tif")).tag_v2.get(274) == orientation
    add_pillow(name, name + ".tif")

# 16-bit RGB with LZW and the horizontal predictor, little- and big-endian: written as a 16-bit PNG,
# turned into TIFF by ImageMagick, compressed by tiffcp; expected values are those written.
w, h = 24, 16
def rgb16(x, y):
    return (x * 2700 + y, y * 4000 + 3, (x * y * 1234 + 65000) % 65536)
add_png_written("tiff16_src", w, h, 16, 2, rgb16)
run("convert", path("tiff16_src.png"), "-depth", "16", "-compress", "none", path("tiff16_plain.tif"))
run("tiffcp", "-c", "lzw:2", path("tiff16_plain.tif"), path("tiff_rgb16_lzw_pred.tif"))
expect16 = [rgb16(x, y) + (0xFFFF,) for y in range(h) for x in range(w)]
add("tiff_rgb16_lzw_pred", "tiff_rgb16_lzw_pred.tif", w, h, expect16)
run("tiffcp", "-B", "-c", "packbits", path("tiff16_plain.tif"), path("tiff_rgb16_be.tif"))
add("tiff_rgb16_be", "tiff_rgb16_be.tif", w, h, expect16)
os.remove(path("tiff16_plain.tif"))

# Pillow's renderings for the viewer shots.
for name in ("jpeg_progressive", "view_cmyk", "gif_transparent", "gif_interlaced", "bmp_rle8", "png_adam7_rgba",
             "tiff_orient6"):
    src = [f for f in os.listdir(OUT) if f.startswith(name + ".") and not f.endswith(".expect")][0]
    im = Image.open(path(src))
    im.convert("RGBA").save(path("pillow_" + name + ".png"))

with open(path("manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
