#!/usr/bin/env python3
"""The lost-volume scan of a disk whose partition table is gone, beside TestDisk, in one run.

An image of SIZE GiB (8 by default) without holes (every byte written: earlier data in the free space of the
volumes and between them, as a used disk holds) holds four volumes of a quarter of it each, at 1 MiB and then at
every further quarter plus 1 MiB, as a partitioning tool lays them out: FAT32, exFAT, NTFS and ext2, made by
mkfs.fat, mkfs.exfat, mkfs.ntfs and mke2fs on sparse files of their own, whose written parts are copied in over
the earlier data (no root needed, and no second copy of a volume on the disk). No partition
table is written: the disk reads as one whose table was zeroed. With --keep the image is kept in the work folder
for the next run.

Then, with the page cache warm, each run times `scan_image IMAGE --scan lostvolumes --list`: when the first
volume and when the last of the four at their usual starts was listed, and the whole scan; and TestDisk on
the same image in batch mode, its quick search (`/cmd IMAGE partition_i386,analyze`), and with --deeper its
deeper search too (`...,analyze,search`), which reads every sector as the scan does. The load average
before and after is printed with the figures.

    bench/lostvolumes_speed.py --scan-image build/release/bench/scan_image [--size-gib 8] [--runs 3]
                               [--layout quarters|odd|packed] [--part-mib 3072] [--deeper] [--keep]
                               [--workdir /tmp/kv_lostvolumes] [--listing-only] [--no-warm]

--layout odd or packed lays four volumes of --part-mib MiB one after another (see layout()). Without --keep
the image is deleted after the runs: a disk of 16 GiB or more is not left behind. --listing-only ends each
scan once its four volumes are listed (a 64 GiB disk's read through takes minutes, and the goal is the
listing); --no-warm skips the cat of the image first, for a disk larger than the page cache can hold.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runs import fill_image  # noqa: E402


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def layout(size_gib, kind, part_mib):
    """(start, bytes) of the four volumes: a quarter of the disk each at 1 MiB past each quarter's start
    ("quarters"); PART MiB each from 1 MiB on, one after another at MiB steps as a partitioning tool lays them
    out ("packed"); or PART and a few odd sectors each, each starting where the one before ends ("odd": no
    start but the first lies where partitions usually start)."""
    if kind == "quarters":
        quarter = (size_gib << 30) // 4
        return [(i * quarter + (1 << 20), quarter - (2 << 20)) for i in range(4)]
    places = []
    start = 1 << 20
    for i in range(4):
        size = (part_mib << 20) + (512 * (14 * i + 7) if kind == "odd" else 0)
        places.append((start, size))
        start += size
    if start > size_gib << 30:
        sys.exit("four volumes of %d MiB do not fit a disk of %d GiB" % (part_mib, size_gib))
    return places


def copy_written(part, image, start):
    """Copies the data extents of the sparse file part into image at byte start (its holes left as they are)."""
    with open(part, "rb") as src, open(image, "r+b") as dst:
        end = os.fstat(src.fileno()).st_size
        at = 0
        while at < end:
            try:
                at = os.lseek(src.fileno(), at, os.SEEK_DATA)
            except OSError:
                break
            stop = os.lseek(src.fileno(), at, os.SEEK_HOLE)
            while at < stop:
                n = min(stop - at, 8 << 20)
                dst.seek(start + at)
                dst.write(os.pread(src.fileno(), n, at))
                at += n


def make_image(image, size_gib, kind="quarters", part_mib=3072):
    """Answers the volumes made: (first sector, kind)."""
    for tool in ("mkfs.fat", "mkfs.exfat", "mkfs.ntfs", "mke2fs"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    places = layout(size_gib, kind, part_mib)
    fill_image(image, size_gib << 30)
    volumes = []
    work = tempfile.mkdtemp(prefix="kv_lostvolumes_")
    try:
        for i, (kind, mkfs) in enumerate([
                ("fat", ["mkfs.fat", "-F", "32", "-n", "FATPART"]),
                ("exfat", ["mkfs.exfat", "-n", "EXPART"]),
                ("ntfs", ["mkfs.ntfs", "-q", "-F", "-Q", "-L", "NTPART", "-p", str(places[2][0] // 512)]),
                ("ext2", ["mke2fs", "-q", "-F", "-t", "ext2", "-L", "EXTPART"])]):
            start, size = places[i]
            # The volume is made in a sparse file and only what mkfs wrote goes onto the image, whose
            # place already holds earlier data: no second copy of the volume's size on the disk.
            part = os.path.join(work, "part.img")
            with open(part, "wb") as f:
                f.truncate(size)
            subprocess.run(mkfs + [part], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            copy_written(part, image, start)
            os.remove(part)
            volumes.append((start // 512, kind))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return volumes


def scan(scan_image, image, stop_after=0):
    """Answers (volumes listed with the second each was listed at, seconds of the whole scan). With stop_after,
    the scan is ended once that many volumes are listed (the seconds are then those until it was ended)."""
    started = time.monotonic()
    proc = subprocess.Popen([scan_image, image, "--scan", "lostvolumes", "--list"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    listed = []
    for line in proc.stdout:
        fields = line.rstrip("\n").split("\t")
        if fields[0] == "volume" and len(fields) >= 6:
            listed.append((int(fields[1]), int(fields[2]), fields[3], float(fields[5])))
            if stop_after and len(listed) >= stop_after:
                proc.kill()
                break
    proc.stdout.close()
    code = proc.wait()
    seconds = time.monotonic() - started
    if code != 0 and not (stop_after and len(listed) >= stop_after):
        sys.exit("scan_image ended with %d" % code)
    return listed, seconds


def testdisk(image, commands):
    work = tempfile.mkdtemp(prefix="kv_testdisk_")
    try:
        started = time.monotonic()
        subprocess.run(["testdisk", "/log", "/cmd", image, commands], cwd=work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        seconds = time.monotonic() - started
        with open(os.path.join(work, "testdisk.log"), errors="replace") as f:
            found = sum(1 for line in f if line.startswith("     ") and "[" in line and "]" in line)
        return seconds, found
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scan-image", required=True)
    ap.add_argument("--size-gib", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--layout", choices=("quarters", "odd", "packed"), default="quarters")
    ap.add_argument("--part-mib", type=int, default=3072, help="volume size of the odd and packed layouts")
    ap.add_argument("--deeper", action="store_true", help="also time TestDisk's deeper search")
    ap.add_argument("--keep", action="store_true", help="keep the image for the next run")
    ap.add_argument("--workdir", default="/tmp/kv_lostvolumes")
    ap.add_argument("--listing-only", action="store_true",
                    help="end each scan once the four volumes are listed (the read through the disk not timed)")
    ap.add_argument("--no-warm", action="store_true", help="no cat of the image first (one larger than memory)")
    args = ap.parse_args()
    if not shutil.which("testdisk"):
        sys.exit("testdisk is needed")
    os.makedirs(args.workdir, exist_ok=True)
    name = "lost%dg_filled.img" % args.size_gib
    if args.layout != "quarters":
        name = "lost%dg_%s%d_filled.img" % (args.size_gib, args.layout, args.part_mib)
    image = os.path.join(args.workdir, name)
    if not os.path.exists(image):
        print("making %s" % image, flush=True)
        # Made under another name: an image cut short by an error is never taken for a made one.
        make_image(image + ".part", args.size_gib, args.layout, args.part_mib)
        os.rename(image + ".part", image)
    # Warm: the figures compare reading, not the disk's first touch.
    if not args.no_warm:
        subprocess.run(["cat", image], stdout=subprocess.DEVNULL, check=True)
    print("load before: %s" % load())
    for run in range(args.runs):
        listed, seconds = scan(args.scan_image, image, 4 if args.listing_only else 0)
        usual = [v for v in listed if v[0] % 2048 == 0 or v[0] == 63]
        first = listed[0][3] if listed else float("nan")
        last_usual = max((v[3] for v in usual), default=float("nan"))
        td_quick, td_found = testdisk(image, "partition_i386,analyze")
        last = max((v[3] for v in listed), default=float("nan"))
        line = ("run %d: scan_image lists %d volumes, the first after %.3f s, the last at a usual start after %.3f s, "
                "the last of all after %.3f s, %s %.2f s; testdisk quick search %.3f s (%d volumes logged)"
                % (run + 1, len(listed), first, last_usual, last, "ended after" if args.listing_only else "whole scan",
                   seconds, td_quick, td_found))
        if args.deeper:
            td_deep, _ = testdisk(image, "partition_i386,analyze,search")
            line += ", deeper search %.2f s" % td_deep
        print(line, flush=True)
        for v in listed:
            print("   volume at sector %d, %d sectors, %s, listed after %.3f s" % v)
    print("load after: %s" % load())
    if not args.keep:
        os.remove(image)


if __name__ == "__main__":
    main()
