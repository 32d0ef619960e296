#!/usr/bin/env python3
"""Scan speed beside the disk's own speed: on each image, in one run and with the page cache warm,
`cat IMAGE > /dev/null`, `scan_image IMAGE --scan lost` with the signature pre-match off and on,
`scan_image IMAGE --scan deleted` where a volume mounts, and photorec with every format on. Prints one
line per run with MB/s, the ratio to cat (and to photorec for the scans) and the peak resident memory,
and the load average before and after.

    bench/scan_speed.py [IMAGE...] [--scan-image build/release/bench/scan_image]
                        [--workdir /tmp/kv_scan_speed] [--size-mib 1024] [--runs 1] [--no-photorec] [--keep]

Without images it makes its own: SIZE of random bytes, SIZE of zeros, SIZE of random bytes with files
planted as in the carving check, and an NTFS volume (mkntfs, a few files copied in with ntfscp) whose
free space is SIZE of zeros. With --runs N each figure is the best of N.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


TIME = shutil.which("time", path="/usr/bin:/bin")


def measured(argv, cwd=None, discard=False):
    """(seconds, peak resident MiB or None, stdout) of one run of argv. The peak comes from GNU time:
    a child forked from this interpreter would count the interpreter's pages as its own. With discard
    the output goes to /dev/null (a pipe into this interpreter would be what is measured)."""
    wrapped = [TIME, "-f", "KVPEAK %M"] + argv if TIME else argv
    t0 = time.monotonic()
    proc = subprocess.run(wrapped, cwd=cwd, stdout=subprocess.DEVNULL if discard else subprocess.PIPE,
                          stderr=subprocess.PIPE)
    seconds = time.monotonic() - t0
    if proc.returncode != 0:
        raise subprocess.CalledProcessError(proc.returncode, argv)
    peak = re.findall(rb"KVPEAK (\d+)", proc.stderr)
    return seconds, int(peak[-1]) / 1024.0 if peak else None, (proc.stdout or b"").decode(errors="replace")


def write_random(path, size, seed):
    rng = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 16 << 20)
            f.write(rng.randbytes(n))
            left -= n


def write_zeros(path, size):
    # Written, not sparse: the zeros come from the page cache as any other data does.
    block = bytes(16 << 20)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def write_ntfs(path, size, workdir):
    """An NTFS volume of SIZE plus 64 MiB holding a few files; the rest of it is zeros."""
    for tool in ("mkntfs", "ntfscp"):
        if not shutil.which(tool):
            print(f"{tool} missing (package ntfs-3g): no NTFS image")
            return False
    write_zeros(path, size + (64 << 20))
    subprocess.run(["mkntfs", "-F", "-Q", "-q", path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    rng = random.Random(7)
    with tempfile.TemporaryDirectory(dir=workdir) as tmp:
        for i in range(8):
            src = os.path.join(tmp, f"f{i}.bin")
            with open(src, "wb") as f:
                f.write(rng.randbytes(rng.randint(1 << 10, 4 << 20)))
            subprocess.run(["ntfscp", "-f", "-q", path, src, f"f{i}.bin"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return True


def write_planted(path, size_mib):
    sys.path.insert(0, HERE)
    import carving_check
    if not carving_check.imagemagick() or not shutil.which("zip"):
        print("ImageMagick and zip missing: no planted image")
        return False
    carving_check.generate(path, size_mib << 20, 1, 200, 10)
    return True


def mounts(scan_image, image):
    _, _, out = measured([scan_image, image, "--scan", "browse"])
    return re.search(r"^mounted=1$", out, re.M) is not None


def scan_seconds(out):
    m = re.search(r"bytes=(\d+) seconds=([\d.]+)", out)
    return float(m.group(2)) if m else None


def run_photorec(image):
    out = tempfile.mkdtemp(prefix="kv_photorec_")
    try:
        return measured(["photorec", "/log", "/d", os.path.join(out, "recup"), "/cmd", image,
                         "partition_none,fileopt,everything,enable,search"], cwd=out)
    finally:
        shutil.rmtree(out, ignore_errors=True)


def best(n, fn):
    runs = [fn() for _ in range(n)]
    return min(runs, key=lambda r: r[0]), runs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("images", nargs="*")
    ap.add_argument("--scan-image", default=os.path.join(HERE, "..", "build", "release", "bench", "scan_image"))
    ap.add_argument("--workdir", default="/tmp/kv_scan_speed")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--no-photorec", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the images made here")
    args = ap.parse_args()
    if not os.access(args.scan_image, os.X_OK):
        sys.exit(f"no scan_image at {args.scan_image}")

    # The images made here are made one at a time and removed after their runs: four of 1 GiB need not
    # fit on the disk at once.
    jobs = [(path, None) for path in args.images]
    if not jobs:
        os.makedirs(args.workdir, exist_ok=True)
        size = args.size_mib << 20
        jobs = [
            ("random.img", lambda p: write_random(p, size, 1) or True),
            ("zeros.img", lambda p: write_zeros(p, size) or True),
            ("planted.img", lambda p: write_planted(p, args.size_mib)),
            ("ntfs.img", lambda p: write_ntfs(p, size, args.workdir)),
        ]
        jobs = [(os.path.join(args.workdir, name), make) for name, make in jobs]

    photorec = not args.no_photorec and shutil.which("photorec")
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    for image, make in jobs:
        made = make is not None and not os.path.exists(image)
        if made and not make(image):
            continue
        measure(args, image, photorec)
        if made and not args.keep:
            for path in (image, image + ".manifest.json"):
                if os.path.exists(path):
                    os.unlink(path)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 0


def measure(args, image, photorec):
    """One line per run over the image: MB/s, the ratios and the peak memory."""
    size = os.path.getsize(image)
    print(f"== {image}: {size / 1e6:.0f} MB, load average {os.getloadavg()[0]:.2f}")
    subprocess.run(["cat", image], check=True, stdout=subprocess.DEVNULL)  # warm the page cache
    (cat_s, cat_mem, _), _ = best(args.runs, lambda: measured(["cat", image], discard=True))
    cat_mbs = size / 1e6 / cat_s
    rows = [("cat", cat_mbs, cat_mem)]
    scans = [("lost, pre-match off", ["--scan", "lost", "--prematch", "off"]),
             ("lost, pre-match on", ["--scan", "lost", "--prematch", "on"])]
    if mounts(args.scan_image, image):
        scans.append(("deleted", ["--scan", "deleted"]))
    for label, extra in scans:
        (seconds, mem, out), _ = best(args.runs, lambda: measured([args.scan_image, image] + extra))
        inner = scan_seconds(out)
        rows.append((f"scan_image {label}", size / 1e6 / seconds, mem, inner))
    if photorec:
        (seconds, mem, _), _ = best(args.runs, lambda: run_photorec(image))
        rows.append(("photorec", size / 1e6 / seconds, mem))
    rec = next((r[1] for r in rows if r[0] == "photorec"), None)
    for row in rows:
        name, mbs, mem = row[0], row[1], row[2]
        line = f"  {name:34s} {mbs:9.1f} MB/s  {mbs / cat_mbs:6.3f} x cat"
        if rec and name.startswith("scan_image"):
            line += f"  {mbs / rec:6.2f} x photorec"
        line += f"  peak {mem:7.1f} MiB" if mem is not None else "  peak ?"
        if len(row) > 3 and row[3]:
            line += f"  (doScan alone {size / 1e6 / row[3]:.1f} MB/s)"
        print(line, flush=True)


if __name__ == "__main__":
    sys.exit(main())
