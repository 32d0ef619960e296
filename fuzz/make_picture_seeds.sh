#!/usr/bin/env bash
# Regenerates the seeds of the checks of pictures whose header gives their size: HEIC and AVIF laid out as
# cameras lay them out (picture, thumbnail and Exif items, from ImageMagick's coded pictures), WebP with its
# Exif chunk, WAV of 8 bits, TIFF (a camera's, LZW, tiled, 16 bits, one split by blank clusters), PSD (run-length
# and raw rows, 16 bits), the HEIF item readers' inputs, and the carved-file check's seeds of TIFF and PSD.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seeds="$here/seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
im() { convert-im6.q16 "$@"; }
prefixed() { { printf "\\x$(printf %02x "$1")"; cat "$2"; } > "$3"; }
mkdir -p "$seeds"/{kindcheck_quicktime,kindcheck_riff,kindcheck_tiff,kindcheck_psd,heif_items,carvedcheck}

im -seed 3 -size 48x32 plasma:fractal -quality 85 "$work/p.jpg"
exiftool -q -overwrite_original -Make=KV -DateTimeOriginal="2024:05:06 07:08:09" "$work/p.jpg"
for kind in heic avif; do
  im "$work/p.jpg" -quality 50 "$work/p.$kind"
  im "$work/p.jpg" -resize 16x12 -quality 50 "$work/t.$kind"
done
# The layout of tests/carving/heifwriter.h: ftyp, meta (hdlr, pitm, iinf, iref, iprp, iloc), mdat holding the
# picture, its thumbnail and its Exif data.
/usr/bin/python3 - "$work" "$seeds" <<'EOF'
import struct, sys
work, seeds = sys.argv[1], sys.argv[2]
def box(t, p): return struct.pack('>I', 8 + len(p)) + t + p
def full(t, v, p): return box(t, struct.pack('>I', v << 24) + p)
def boxes(b, s, e):
    while s + 8 <= e:
        n = struct.unpack('>I', b[s:s + 4])[0]
        if n < 8 or s + n > e: return
        yield b[s + 4:s + 8], s, n
        s += n
def coded(path):
    b = open(path, 'rb').read()
    top = {t: (s, n) for t, s, n in boxes(b, 0, len(b))}
    ms, mn = top[b'meta']
    props = []
    for t, s, n in boxes(b, ms + 12, ms + mn):
        if t == b'iprp':
            for t2, s2, n2 in boxes(b, s + 8, s + n):
                if t2 == b'ipco': props = [b[s3:s3 + n3] for _, s3, n3 in boxes(b, s2 + 8, s2 + n2)]
    ds, dn = top[b'mdat']
    return props, b[ds + 8:ds + dn]
exif_tiff = b'MM\0*' + struct.pack('>IH', 8, 1) + struct.pack('>HHII', 0x0132, 2, 20, 26) + b'\0\0\0\0' + b'2024:05:06 07:08:09\0'
exif = struct.pack('>I', 6) + b'Exif\0\0' + exif_tiff
for kind, item in ((b'heic', b'hvc1'), (b'avif', b'av01')):
    (pp, pd), (tp, td) = coded('%s/p.%s' % (work, kind.decode())), coded('%s/t.%s' % (work, kind.decode()))
    ftyp = box(b'ftyp', kind + b'\0\0\0\0mif1' + kind + b'miaf')
    infe = b''.join(full(b'infe', 2, struct.pack('>HH', i, 0) + t + b'\0') for i, t in ((1, item), (2, item), (3, b'Exif')))
    iref = full(b'iref', 0, box(b'thmb', struct.pack('>HHH', 2, 1, 1)) + box(b'cdsc', struct.pack('>HHH', 3, 1, 1)))
    assoc = lambda i, f, n: struct.pack('>HB', i, n) + bytes(((0x80 if k == 0 else 0) | (f + k + 1)) for k in range(n))
    ipma = full(b'ipma', 0, struct.pack('>I', 2) + assoc(1, 0, len(pp)) + assoc(2, len(pp), len(tp)))
    iprp = box(b'iprp', box(b'ipco', b''.join(pp + tp)) + ipma)
    def meta(at):
        lengths = (len(pd), len(td), len(exif))
        offsets = (at, at + len(pd), at + len(pd) + len(td))
        iloc = bytes([0x44, 0]) + struct.pack('>H', 3) + b''.join(
            struct.pack('>HHHII', i + 1, 0, 1, offsets[i], lengths[i]) for i in range(3))
        return full(b'meta', 0, full(b'hdlr', 0, b'\0' * 4 + b'pict' + b'\0' * 13) + full(b'pitm', 0, struct.pack('>H', 1)) +
                    full(b'iinf', 0, struct.pack('>H', 3) + infe) + iref + iprp + full(b'iloc', 0, iloc))
    at = len(ftyp) + len(meta(0)) + 8
    data = ftyp + meta(at) + box(b'mdat', pd + td + exif)
    open('%s/kindcheck_quicktime/camera.%s' % (seeds, kind.decode()), 'wb').write(data)
    if kind == b'heic':
        # The item readers' inputs: the iinf payload; the ipco and ipma payloads behind their split.
        m = data.index(b'iinf')
        n = struct.unpack('>I', data[m - 4:m])[0]
        open('%s/heif_items/iinf' % seeds, 'wb').write(b'\0' + data[m + 4:m - 4 + n])
        c = data.index(b'ipco'); cn = struct.unpack('>I', data[c - 4:c])[0]
        a = data.index(b'ipma'); an = struct.unpack('>I', data[a - 4:a])[0]
        ipco, ipma = data[c + 4:c - 4 + cn], data[a + 4:a - 4 + an]
        open('%s/heif_items/properties' % seeds, 'wb').write(bytes([1]) + struct.pack('>H', len(ipco)) + ipco + ipma)
        # Its Exif item's bytes replaced by zeros, as a card that never wrote its last cluster leaves it.
        open('%s/kindcheck_quicktime/camera-exif-zeros.heic' % seeds, 'wb').write(data[:-len(exif)] + b'\0' * len(exif))
# A camera's TIFF: its directory first, then its pixels (tests/support/tiffwriter.h).
def camera(pixels, w, h):
    texts = 8 + 2 + 11 * 12 + 4 + 2 + 12 + 4 + 6
    at = texts + 40
    e = lambda tag, typ, cnt, val: struct.pack('<HHII', tag, typ, cnt, val)
    exif = 8 + 2 + 11 * 12 + 4
    ifd = struct.pack('<H', 11) + e(256, 4, 1, w) + e(257, 4, 1, h) + e(258, 3, 3, exif + 18) + e(259, 3, 1, 1) + \
        e(262, 3, 1, 2) + e(273, 4, 1, at) + e(277, 3, 1, 3) + e(278, 4, 1, h) + e(279, 4, 1, w * h * 3) + \
        e(306, 2, 20, texts) + e(0x8769, 4, 1, exif) + b'\0' * 4
    sub = struct.pack('<H', 1) + e(0x9003, 2, 20, texts + 20) + b'\0' * 4
    return b'II*\0' + struct.pack('<I', 8) + ifd + sub + struct.pack('<HHH', 8, 8, 8) + b'2024:05:06 07:08:09\0' * 2 + pixels
pixels = bytes((x * 5 + y * 3 + c * 40) % 256 for y in range(32) for x in range(48) for c in range(3))
tif = camera(pixels, 48, 32)
open('%s/kindcheck_tiff/camera.tif' % seeds, 'wb').write(tif)
half = len(tif) // 2 // 512 * 512
open('%s/kindcheck_tiff/camera-blank-cluster.tif' % seeds, 'wb').write(tif[:half] + b'\0' * 512 + tif[half:])
EOF
im "$work/p.jpg" -quality 70 "$work/p.webp"
prefixed 0 "$work/p.webp" "$seeds/kindcheck_riff/exif.webp"
sox -n -r 8000 -b 8 -c 1 "$work/u8.wav" synth 0.3 sine 440
prefixed 0 "$work/u8.wav" "$seeds/kindcheck_riff/pcm8.wav"

im -size 48x32 gradient: -compress LZW "$seeds/kindcheck_tiff/lzw.tif"
im -size 48x32 gradient: -depth 16 -define tiff:endian=msb "$seeds/kindcheck_tiff/deep-be.tif"
tiffcp -t -w 16 -l 16 "$seeds/kindcheck_tiff/camera.tif" "$seeds/kindcheck_tiff/tiled.tif"

im "$work/p.jpg" -depth 8 -compress RLE "$seeds/kindcheck_psd/rle.psd"
im "$work/p.jpg" -depth 8 -compress none "$seeds/kindcheck_psd/raw.psd"
im -size 24x16 gradient: -depth 16 -compress RLE "$seeds/kindcheck_psd/deep.psd"

# The carved-file check: kind 10 (TIFF) is picked by 0x12, kind 11 (PSD) by 0x13; 0x08 more: the carving
# closed it at the next find.
prefixed 18 "$seeds/kindcheck_tiff/camera.tif" "$seeds/carvedcheck/camera.tif"
cat "$seeds/kindcheck_tiff/lzw.tif" "$seeds/kindcheck_tiff/camera.tif" > "$work/open.tif"
prefixed 26 "$work/open.tif" "$seeds/carvedcheck/open-lzw.tif"
prefixed 19 "$seeds/kindcheck_psd/raw.psd" "$seeds/carvedcheck/raw.psd"
