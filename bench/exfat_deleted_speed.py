#!/usr/bin/env python3
"""The deleted-file scan of a large exFAT card, as a user starts it, beside fls -r of The Sleuth Kit.

An exFAT image of SIZE GiB (4 by default) is made by mkfs.exfat on a file whose every byte was written first
(earlier data, as a used card's free space holds: no holes, which would cost the scan nothing where a real
card's free space costs what its used space does) and filled through the exFAT FUSE driver (a loop device:
run as root) with FILES files of 4-64 KiB of random bytes in folders of 200, as a camera fills a card, and
with --live-mib a video of that many MiB after them; then every tenth file and one folder with all it holds
are deleted. The image is kept in the work folder for the next run.

Then, with the page cache warm and in one run: `scan_image IMAGE --scan deleted`, and `fls -r` of the
same image; seconds, processor seconds and bytes read, with their ratios to fls's and to the image's size
(the FAT's size beside it), the load average before and after, and how many of the deleted files the scan
lists by name with their size.

    bench/exfat_deleted_speed.py --scan-image build/release/bench/scan_image [--baseline OTHER_SCAN_IMAGE]
                                 [--size-gib 4] [--live-mib 0] [--files 20000] [--runs 3] [--workdir /tmp/kv_exfat_deleted]
"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runs import deleted_scan_beside_fls, fill_image  # noqa: E402


def make_image(image, size_gib, files, seed, live_mib=0):
    """Answers the manifest: the deleted files by path, with their sizes."""
    for tool in ("mkfs.exfat", "mount.exfat-fuse", "losetup"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    fill_image(image, size_gib << 30, seed)
    subprocess.run(["mkfs.exfat", "-L", "CARD", image], check=True, stdout=subprocess.DEVNULL)
    loop = subprocess.run(["losetup", "-f", "--show", image], check=True, capture_output=True,
                          text=True).stdout.strip()
    mnt = tempfile.mkdtemp(prefix="kv_exfat_mnt_")
    rng = random.Random(seed)
    sizes = {}
    try:
        subprocess.run(["mount.exfat-fuse", loop, mnt], check=True, stdout=subprocess.DEVNULL)
        try:
            for i in range(files):
                folder = os.path.join(mnt, "DCIM", "%03dCARD" % (100 + i // 200))
                os.makedirs(folder, exist_ok=True)
                path = os.path.join(folder, "IMG_%05d.JPG" % i)
                size = rng.randint(4 << 10, 64 << 10)
                with open(path, "wb") as f:
                    f.write(rng.randbytes(size))
                sizes[os.path.relpath(path, mnt)] = size
            if live_mib:
                with open(os.path.join(mnt, "CLIP0001.MOV"), "wb") as f:
                    for _ in range(0, live_mib, 64):
                        f.write(rng.randbytes(64 << 20))
            deleted = {}
            for k, (path, size) in enumerate(sorted(sizes.items())):
                if k % 10 == 5:
                    os.unlink(os.path.join(mnt, path))
                    deleted[path] = size
            gone = os.path.join("DCIM", "%03dCARD" % (100 + (files // 200) // 2))
            for path, size in sizes.items():
                if path.startswith(gone + "/") and path not in deleted:
                    deleted[path] = size
            shutil.rmtree(os.path.join(mnt, gone))
        finally:
            subprocess.run(["umount", mnt], check=True)
    finally:
        subprocess.run(["losetup", "-d", loop], check=True)
        os.rmdir(mnt)
    with open(image + ".deleted.json", "w") as f:
        json.dump(deleted, f)
    return deleted


def table_note(image):
    """The size of the card's FAT."""
    with open(image, "rb") as f:
        boot = f.read(512)
    return ", its FAT %.1f MB" % ((struct.unpack_from("<I", boot, 84)[0] << boot[108]) / 1e6)


def listed(scan_image, image, deleted):
    """How many deleted files the scan lists under their names with their sizes."""
    out = subprocess.run([scan_image, image, "--scan", "deleted", "--list"], capture_output=True, text=True,
                         check=True).stdout
    names = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) == 4:
            names.setdefault(parts[0].rsplit("/", 1)[-1], set()).add(int(parts[1]))
    return sum(1 for path, size in deleted.items() if size in names.get(os.path.basename(path), ()))


def main():
    live = ("--live-mib", dict(type=int, default=0, help="a video of this many MiB after the photos"))
    return deleted_scan_beside_fls("exfat", 4, "/tmp/kv_exfat_deleted", make_image, listed, "-r", options=[live],
                                   table_note=table_note)


if __name__ == "__main__":
    sys.exit(main())
