#!/usr/bin/env python3
"""The carving check: a seeded generator writes an image of random bytes with planted files and a
manifest; scan_image carves it and its listing is compared with the manifest; then the throughput of
scan_image (signature pre-match off and on) is measured beside cat and photorec on the same image,
warm cache, in one run.

    bench/carving_check.py --scan-image build/release/bench/scan_image [--size-mib 512] [--seed 1]
                           [--workdir /tmp/kv_carving_check] [--no-photorec] [--keep]

Planted set: 200 files of the check's own test format (magic "CARVTEST", a 64-bit little-endian
length of the whole file, payload; 1 KiB to 1 MiB), plus JPEG and PNG pictures made by ImageMagick
and ZIP archives made by zip. Files sit at random 512-byte-aligned offsets, at least one random
sector apart. Exit status 0 when every expectation of FORMATS holds.
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SECTOR = 512

# Per planted kind: the mime the carving must report, whether its analyser finds an exact end (then the
# item must be byte-identical), and whether an item is expected at all (False for a format with no
# analyser: then any item for it is an error).
FORMATS = {
    "carvtest": {"mime": "application/x-carvtest", "ext": "carvtest", "exact": True, "carved": True},
    "jpeg": {"mime": "image/jpeg", "ext": "jpg", "exact": True, "carved": True},
    "png": {"mime": "image/png", "ext": "png", "exact": True, "carved": True},
    "zip": {"mime": "application/zip-compressed", "ext": "zip", "exact": True, "carved": True},
}


def run(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def imagemagick():
    """The convert of a real ImageMagick: a stand-in of the same name may come first in PATH."""
    for name in ("convert-im6.q16", "magick", "/usr/bin/convert", "convert"):
        path = shutil.which(name)
        if not path:
            continue
        probe = subprocess.run([path, "-version"], capture_output=True, text=True)
        if probe.returncode == 0 and "ImageMagick" in probe.stdout:
            return path
    return None


def make_carvtest(rng, size):
    return b"CARVTEST" + struct.pack("<Q", size) + rng.randbytes(size - 16)


def make_real_files(rng, tmp, count):
    """JPEG and PNG pictures from ImageMagick and ZIP archives from zip, made here."""
    convert = imagemagick()
    out = []
    for i in range(count):
        w, h = rng.randint(64, 640), rng.randint(64, 480)
        for kind, ext in (("jpeg", "jpg"), ("png", "png")):
            path = os.path.join(tmp, f"pic{i}.{ext}")
            run([convert, "-seed", str(rng.randint(1, 10**6)), "-size", f"{w}x{h}", "plasma:", path],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            out.append((kind, open(path, "rb").read()))
        members = []
        for k in range(rng.randint(1, 4)):
            member = os.path.join(tmp, f"m{i}_{k}.bin")
            with open(member, "wb") as f:
                f.write(rng.randbytes(rng.randint(100, 200000)))
            members.append(member)
        path = os.path.join(tmp, f"arc{i}.zip")
        run(["zip", "-X", "-q", "-j", path] + members)
        out.append(("zip", open(path, "rb").read()))
    return out


def generate(image, size, seed, carvtest_count, real_count):
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as tmp:
        files = [("carvtest", make_carvtest(rng, rng.randint(1024, 1 << 20))) for _ in range(carvtest_count)]
        files += make_real_files(rng, tmp, real_count)
    rng.shuffle(files)
    sectors = size // SECTOR
    used = sum((len(d) + SECTOR - 1) // SECTOR for _, d in files)
    free = sectors - used - 1
    if free < len(files) + 1:
        sys.exit("image too small for the planted set")
    # Gaps of at least one sector, random, summing to at most the free sectors.
    cuts = sorted(rng.sample(range(1, free), len(files)))
    gaps = [cuts[0]] + [max(1, cuts[i] - cuts[i - 1]) for i in range(1, len(cuts))]
    manifest = []
    with open(image, "wb") as f:
        fill = random.Random(seed + 1)
        left = size
        while left > 0:
            n = min(left, 16 << 20)
            f.write(fill.randbytes(n))
            left -= n
        pos = 0
        for (kind, data), gap in zip(files, gaps):
            pos += gap
            f.seek(pos * SECTOR)
            f.write(data)
            manifest.append({"kind": kind, "offset": pos * SECTOR, "size": len(data),
                             "sha256": hashlib.sha256(data).hexdigest()})
            pos += (len(data) + SECTOR - 1) // SECTOR
    assert pos < sectors
    with open(image + ".manifest.json", "w") as f:
        json.dump(manifest, f, indent=0)
    return manifest


def carve(scan_image, image, prematch):
    """scan_image's listing as items {offset, size, sha256, mime path, name} and its MB/s."""
    proc = subprocess.run([scan_image, image, "--scan", "lost", "--list", "--prematch", prematch],
                          capture_output=True, text=True, check=True)
    items, mbs = [], None
    for line in proc.stdout.splitlines():
        m = re.match(r"bytes=(\d+) seconds=([\d.]+) MB/s=([\d.]+)", line)
        if m:
            # Over the whole image, as cat and photorec are: the blocks of carved files are skipped.
            mbs = os.path.getsize(image) / 1e6 / max(float(m.group(2)), 1e-9)
            continue
        parts = line.split("\t")
        if len(parts) != 4 or parts[3] == "-":
            continue
        path, size, _, sha = parts
        segs = path.split("/")
        name = segs[-1]
        block = re.match(r"(\d+)", name)
        if not block:
            continue
        items.append({"offset": int(block.group(1)) * SECTOR, "size": int(size), "sha256": sha,
                      "mime": "/".join(segs[-3:-1]), "name": name})
    return items, mbs


def compare(manifest, items):
    by_offset = {it["offset"]: it for it in items}
    planted = sorted(manifest, key=lambda e: e["offset"])
    report, ok, matched_items = {}, True, set()
    for i, e in enumerate(planted):
        fmt = FORMATS[e["kind"]]
        r = report.setdefault(e["kind"], {"planted": 0, "matched": 0, "items": 0})
        r["planted"] += 1
        it = by_offset.get(e["offset"])
        if it is None:
            continue
        r["items"] += 1
        matched_items.add(it["offset"])
        next_start = planted[i + 1]["offset"] if i + 1 < len(planted) else None
        name_ok = it["name"] == f"{e['offset'] // SECTOR}.{fmt['ext']}" and it["mime"] == fmt["mime"]
        if fmt["exact"]:
            good = name_ok and it["sha256"] == e["sha256"] and it["size"] == e["size"]
        else:
            good = (name_ok and it["size"] >= e["size"] and
                    (next_start is None or e["offset"] + it["size"] <= next_start))
        if good:
            r["matched"] += 1
    extra = [it for it in items if it["offset"] not in matched_items]
    for kind, r in report.items():
        if FORMATS[kind]["carved"]:
            ok &= r["matched"] == r["planted"]
        else:
            ok &= r["items"] == 0
    ok &= not extra
    return report, extra, ok


def timed(argv, **kw):
    t0 = time.monotonic()
    subprocess.run(argv, check=True, **kw)
    return time.monotonic() - t0


def photorec(image, manifest, size):
    out = tempfile.mkdtemp(prefix="kv_photorec_")
    try:
        seconds = timed(["photorec", "/log", "/d", os.path.join(out, "recup"), "/cmd", image,
                         "partition_none,fileopt,everything,enable,search"],
                        cwd=out, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = set()
        for root, _, names in os.walk(out):
            for n in names:
                m = re.match(r"f(\d+)", n)
                if m:
                    found.add(int(m.group(1)) * SECTOR)
        recall = {}
        for e in manifest:
            r = recall.setdefault(e["kind"], [0, 0])
            r[1] += 1
            r[0] += e["offset"] in found
        return size / 1e6 / seconds, recall, len(found)
    finally:
        shutil.rmtree(out, ignore_errors=True)


def check_and_measure(args, image, manifest, size, label, not_carved_note, before_pass=None):
    """Carves the image with the pre-match off and on, compares each listing with the manifest, measures
    cat and photorec on the same image and prints it all; answers the exit status. before_pass(prematch)
    may adjust FORMATS for one pass."""
    run(["cat", image], stdout=subprocess.DEVNULL)  # warm the page cache
    ok = True
    results = {}
    for prematch in ("off", "on"):
        if before_pass:
            before_pass(prematch)
        items, mbs = carve(args.scan_image, image, prematch)
        report, extra, good = compare(manifest, items)
        ok &= good
        results[f"scan_image prematch {prematch}"] = mbs
        print(f"scan_image --prematch {prematch}: {mbs:.1f} MB/s, {len(items)} items, {len(extra)} extra")
        for kind, r in sorted(report.items()):
            note = "" if FORMATS[kind]["carved"] else f" ({not_carved_note})"
            print(f"  {kind:11s} recall {r['matched']}/{r['planted']} "
                  f"({100.0 * r['matched'] / r['planted']:.1f} %) items {r['items']}{note}")
        for it in extra[:10]:
            print(f"  extra: {it}")
    results["cat"] = size / 1e6 / timed(["cat", image], stdout=subprocess.DEVNULL)
    print(f"cat: {results['cat']:.1f} MB/s")
    if not args.no_photorec and shutil.which("photorec"):
        mbs, recall, files = photorec(image, manifest, size)
        results["photorec"] = mbs
        print(f"photorec: {mbs:.1f} MB/s, {files} files")
        for kind, (hit, total) in sorted(recall.items()):
            print(f"  {kind:11s} recall {hit}/{total} ({100.0 * hit / total:.1f} %)")
    print(json.dumps(results))
    if not args.keep:
        os.unlink(image)
    print(f"{label}:", "PASS" if ok else "FAIL")
    return 0 if ok else 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scan-image", required=True)
    ap.add_argument("--size-mib", type=int, default=512)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--carvtest", type=int, default=200)
    ap.add_argument("--real", type=int, default=10, help="JPEG, PNG and ZIP files of each kind")
    ap.add_argument("--workdir", default="/tmp/kv_carving_check")
    ap.add_argument("--no-photorec", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the image")
    args = ap.parse_args()
    if not imagemagick() or not shutil.which("zip"):
        sys.exit("ImageMagick (package imagemagick) and zip are needed to make the planted files")
    os.makedirs(args.workdir, exist_ok=True)
    image = os.path.join(args.workdir, f"carve_{args.size_mib}m_seed{args.seed}.img")
    size = args.size_mib << 20
    manifest = generate(image, size, args.seed, args.carvtest, args.real)
    print(f"image {image}: {len(manifest)} files planted")

    return check_and_measure(args, image, manifest, size, "carving check",
                             "no analyser: 0 expected")


if __name__ == "__main__":
    sys.exit(main())
