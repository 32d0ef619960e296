#!/usr/bin/env python3
"""The lost-file scan over a card full of photos: an image of JPEG photos (made by cjpeg from noisy
gradients) back to back at 4 KiB boundaries, carved by scan_image (each carved photo walked and decoded
as it is closed) beside cat and photorec (JPEG only) on the same image, warm cache, in one run.

    bench/photo_scan_speed.py --scan-image build/release/bench/scan_image [--size-mib 256] [--runs 3]
                              [--baseline OTHER_SCAN_IMAGE] [--workdir /tmp/kv_photo_speed] [--no-photorec]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


def photo(rng, workdir, width, height):
    rows = []
    base = rng.randrange(256)
    for y in range(height):
        row = bytes(((x * 255 // width + y * 255 // height + base) // 2 + rng.getrandbits(4)) & 255 for x in range(width))
        rows.append(bytes(b for b in row for _ in range(3)))
    ppm = os.path.join(workdir, "p.ppm")
    jpg = os.path.join(workdir, "p.jpg")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows))
    subprocess.run(["cjpeg", "-quality", "90", "-outfile", jpg, ppm], check=True)
    with open(jpg, "rb") as f:
        return f.read()


def make_image(path, size, workdir, rng):
    photos = [photo(rng, workdir, 1600, 1200) for _ in range(20)]
    written = 0
    count = 0
    with open(path, "wb") as out:
        while written < size:
            p = photos[count % len(photos)]
            pad = (-len(p)) % 4096
            out.write(p + rng.randbytes(pad))
            written += len(p) + pad
            count += 1
    return count


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scan-image", required=True)
    ap.add_argument("--baseline", help="another scan_image to measure beside it")
    ap.add_argument("--size-mib", type=int, default=256)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--workdir")
    ap.add_argument("--no-photorec", action="store_true")
    args = ap.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="kv_photo_speed_")
    os.makedirs(workdir, exist_ok=True)
    image = os.path.join(workdir, "photos_%dm.img" % args.size_mib)
    if not os.path.exists(image):
        count = make_image(image, args.size_mib << 20, workdir, random.Random(3))
        print("image %s: %d photos" % (image, count))
    size = os.path.getsize(image)
    mb = size / 1e6
    programs = [("scan_image", [args.scan_image, image, "--scan", "lost"])]
    if args.baseline:
        programs.append(("baseline", [args.baseline, image, "--scan", "lost"]))
    programs.append(("cat", ["sh", "-c", 'cat "$0" > /dev/null', image]))
    if not args.no_photorec and shutil.which("photorec"):
        out = os.path.join(workdir, "photorec")
        programs.append(("photorec", ["sh", "-c", 'rm -rf "$1"; mkdir -p "$1"; photorec /d "$1/r" /cmd "$0" '
                                      'partition_none,fileopt,everything,disable,jpg,enable,search', image, out]))
    timed(programs[-1][1] if programs[-1][0] == "cat" else ["sh", "-c", 'cat "$0" > /dev/null', image])
    for name, argv in programs:
        best = min(timed(argv) for _ in range(args.runs))
        print("%-10s %8.1f MB/s" % (name, mb / best))


if __name__ == "__main__":
    sys.exit(main())
