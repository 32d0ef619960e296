#!/usr/bin/env python3
"""The deleted-file scan of a 4 GiB FAT32 card, as a user starts it, beside fls -rd of The Sleuth Kit.

A FAT32 image of SIZE GiB (4 by default, with the 4 KiB clusters mkfs.fat chooses for a card of that size, or
those --cluster-sectors gives: 1 makes 512-byte clusters and a FAT of 33 MB) is made by mkfs.fat on a file
whose every byte was written first (earlier data, as a used card's free space holds: no holes, which would
cost the scan nothing where a real card's free space costs what its used space does) and filled by mtools (no root needed) with FILES files of 4-64 KiB of random bytes in folders of 200, as a camera
fills a card: one recursive mcopy; with --fill a video then takes the free space left but 8 MB. Then every
tenth file is deleted (mdel), one folder with all it holds (mdeltree), and, with the hint of the next free
cluster cleared as a camera leaves it, a tenth as many new files are written into the holes and deleted again, so that deleted
files share clusters. The image is kept in the work folder for the next run.

Then, with the page cache warm and in one run: `scan_image IMAGE --scan deleted` (and another build's with
--baseline), and `fls -rd` of the same image; seconds, processor seconds and bytes read, with their ratios to
fls's and to the image's size (the tables' size beside it), the load average before and after, and how many
of the deleted files of the first round the scan lists by name with their size.

    bench/fat_deleted_speed.py --scan-image build/release/bench/scan_image [--baseline OTHER_SCAN_IMAGE]
                               [--size-gib 4] [--files 20000] [--runs 3] [--workdir /tmp/kv_fat_deleted]
                               [--cluster-sectors 1] [--fill] [--content on|off]

--content off leaves the search by content out of both builds' scans, as the window's deleted-file scenario
runs with the shipped settings.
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


def forget_next_free(image):
    """Clears FSInfo's hint of the next free cluster: the next file takes the first free clusters."""
    with open(image, "r+b") as f:
        boot = f.read(512)
        fsinfo = struct.unpack_from("<H", boot, 48)[0] * struct.unpack_from("<H", boot, 11)[0]
        f.seek(fsinfo + 492)
        f.write(b"\xff\xff\xff\xff")


def free_bytes(image):
    """Bytes the FSInfo sector counts free (mtools keeps the count)."""
    with open(image, "rb") as f:
        boot = f.read(512)
        sector = struct.unpack_from("<H", boot, 11)[0]
        f.seek(struct.unpack_from("<H", boot, 48)[0] * sector + 488)
        free = struct.unpack("<I", f.read(4))[0]
    return free * boot[13] * sector


def make_image(image, size_gib, files, seed, cluster_sectors=0, fill=False, live_mib=0, file_kib="4-64",
               delete_every=10):
    """Answers the manifest: the deleted files of the first round by path, with their sizes."""
    for tool in ("mkfs.fat", "mcopy", "mdel", "mdeltree"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    fill_image(image, size_gib << 30, seed)
    mkfs = ["mkfs.fat", "-F", "32", "-n", "CARD"]
    if cluster_sectors:
        mkfs += ["-s", str(cluster_sectors)]
    subprocess.run(mkfs + [image], check=True, stdout=subprocess.DEVNULL)
    rng = random.Random(seed)
    low, high = (int(k) for k in file_kib.split("-"))
    sizes = {}
    src = tempfile.mkdtemp(prefix="kv_fat_src_")
    try:
        for i in range(files):
            folder = os.path.join(src, "DCIM", "%03dCARD" % (100 + i // 200))
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, "IMG_%04d.JPG" % (i % 10000))
            size = rng.randint(low << 10, high << 10)
            with open(path, "wb") as f:
                f.write(rng.randbytes(size))
            sizes[os.path.relpath(path, src)] = size
        subprocess.run(["mcopy", "-s", "-i", image, os.path.join(src, "DCIM"), "::/"], check=True)
        if fill or live_mib:
            # A video that takes what the photos left, but for a few megabytes (the card is full), or as many
            # MiB as asked.
            video = os.path.join(src, "CLIP0001.MOV")
            with open(video, "wb") as f:
                left = (live_mib << 20) if live_mib else free_bytes(image) - (8 << 20)
                while left > 0:
                    piece = rng.randbytes(min(left, 64 << 20))
                    f.write(piece)
                    left -= len(piece)
            subprocess.run(["mcopy", "-i", image, video, "::/"], check=True)
    finally:
        shutil.rmtree(src)
    deleted = {}
    gone = os.path.join("DCIM", "%03dCARD" % (100 + (files // 200) // 2))
    names = [p for k, p in enumerate(sorted(sizes)) if k % delete_every == delete_every // 2 and not p.startswith(gone + "/")]
    for k in range(0, len(names), 200):
        subprocess.run(["mdel", "-i", image] + ["::/" + p for p in names[k:k + 200]], check=True)
    for p in names:
        deleted[p] = sizes[p]
    for path, size in sizes.items():
        if path.startswith(gone + "/"):
            deleted[path] = size
    subprocess.run(["mdeltree", "-i", image, "::/" + gone], check=True)
    # A second round into the holes, deleted too.
    forget_next_free(image)
    src = tempfile.mkdtemp(prefix="kv_fat_src_")
    try:
        os.makedirs(os.path.join(src, "NEW"))
        for i in range(files // 10):
            with open(os.path.join(src, "NEW", "NEW_%04d.BIN" % i), "wb") as f:
                f.write(rng.randbytes(rng.randint(4 << 10, 64 << 10)))
        subprocess.run(["mcopy", "-s", "-i", image, os.path.join(src, "NEW"), "::/"], check=True)
    finally:
        shutil.rmtree(src)
    subprocess.run(["mdeltree", "-i", image, "::/NEW"], check=True)
    with open(image + ".deleted.json", "w") as f:
        json.dump(deleted, f)
    return deleted


def table_note(image):
    """The size of the card's two FATs, which a scan may read besides the card once."""
    with open(image, "rb") as f:
        boot = f.read(512)
    tables = struct.unpack_from("<I", boot, 36)[0] * boot[16] * struct.unpack_from("<H", boot, 11)[0]
    return ", its FATs %.1f MB" % (tables / 1e6)


def listed(scan_image, image, deleted):
    """How many deleted files of the first round the scan lists under their names with their sizes."""
    out = subprocess.run([scan_image, image, "--scan", "deleted", "--list"], capture_output=True, text=True,
                         check=True).stdout
    names = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) == 4:
            # A deleted 8.3 entry loses its first character.
            names.setdefault(parts[0].rsplit("/", 1)[-1][1:], set()).add(int(parts[1]))
    return sum(1 for path, size in deleted.items() if size in names.get(os.path.basename(path)[1:], ()))


def main():
    cluster = ("--cluster-sectors", dict(type=int, default=0,
                                         help="sectors per cluster (mkfs.fat -s); 1 makes a 4 GiB card's FAT 33 MB"))
    fill = ("--fill", dict(action="store_true", help="a video fills what the photos leave before the deletions"))
    live = ("--live-mib", dict(type=int, default=0, help="a video of this many MiB after the photos (in place of --fill)"))
    kib = ("--file-kib", dict(default="4-64", help="the photos' sizes in KiB, LOW-HIGH"))
    every = ("--delete-every", dict(type=int, default=10, help="every Nth photo is deleted (1: all)"))
    return deleted_scan_beside_fls("fat32", 4, "/tmp/kv_fat_deleted", make_image, listed, "-rd", " in the first round",
                                   options=[cluster, fill, live, kib, every], table_note=table_note)


if __name__ == "__main__":
    sys.exit(main())
