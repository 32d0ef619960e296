#!/usr/bin/env python3
"""Writes the seeds of the exFAT fuzz targets: a 5 KiB volume with 512-byte clusters, and its root
directory and one folder as runs of entries; for the scan, the volume whole, without its boot sector,
and without it with an upcase entry of two clusters that its FAT does not chain.

usage: make_fuzz_seeds.py FUZZ_SEEDS_DIR
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from exfatwriter import entry_set  # noqa: E402


def boot_sector():
    s = bytearray(512)
    s[3:11] = b"EXFAT   "
    struct.pack_into("<QQIIIIII", s, 64, 0, 10, 1, 1, 2, 8, 4, 0x1234)
    s[104], s[105] = 0, 1
    s[108], s[109], s[110] = 9, 0, 1
    s[510], s[511] = 0x55, 0xAA
    return bytes(s)


def cluster(entries):
    data = b"".join(entries)
    return data + b"\0" * (512 - len(data))


def volume(upcase_bytes=256):
    label = struct.pack("<BB11H8s", 0x83, 4, *[ord(c) for c in "FUZZ"], *([0] * 7), b"\0" * 8)
    bitmap = struct.pack("<BB18sIQ", 0x81, 0, b"\0" * 18, 2, 1)
    upcase = struct.pack("<BBHI12sIQ", 0x82, 0, 0, 0, b"\0" * 12, 3, upcase_bytes)
    deleted = [bytes([e[0] & 0x7F]) + e[1:] for e in entry_set("old.bin", 0x20, 8, 100, True)]
    root = cluster([label, bitmap, upcase] + entry_set("a.txt", 0x20, 6, 700, False) +
                   entry_set("d", 0x10, 5, 512, True) + deleted)
    folder = cluster(entry_set("b", 0x20, 0, 0, False) + entry_set("c.txt", 0x20, 9, 10, True))
    fat = struct.pack("<10I", 0xFFFFFFF8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 7, 0xFFFFFFFF,
                      0, 0)
    upcase_table = b"".join(struct.pack("<H", i - 32 if 97 <= i <= 122 else i) for i in range(128))
    heap = [bytes([0xFF]) + b"\0" * 511, upcase_table + b"\0" * 256, root, folder,
            b"A" * 512, b"B" * 512, b"old data".ljust(512, b"\0"), b"0123456789".ljust(512, b"\0")]
    image = boot_sector() + fat + b"\0" * (512 - len(fat)) + b"".join(heap)
    return image, root, folder


def rebuilt(image):
    """The volume without its boot sector, its heap 64 KiB after the FAT: the scan skips the rest of the
    window it found a FAT start in."""
    return b"\0" * 512 + image[512:1024] + b"\0" * (65536 - 1024) + image[1024:]


def walk_volume(chain):
    """The input of exfat_deletedwalk: a bitmap of 200 clusters, the FAT, the root folder's clusters. A
    deleted file in pieces between live files, its chain as given; a deleted run that a piece of it overlaps;
    a deleted folder with a deleted file."""
    used = [2, 3, 4, 7, 12]
    bitmap = bytearray(25)
    for c in used:
        bitmap[(c - 2) // 8] |= 1 << ((c - 2) % 8)
    fat = [0xFFFFFFF8, 0xFFFFFFFF, 0xFFFFFFFF, 4, 0xFFFFFFFF] + [0] * 197
    for a, b in zip(chain, chain[1:] + [0xFFFFFFFF]):
        fat[a] = b
    fat[12] = 0xFFFFFFFF

    def gone(entries):
        return [bytes([e[0] & 0x7F]) + e[1:] for e in entries]

    root = cluster(entry_set("live.bin", 0x20, 3, 1024, False) + gone(entry_set("frag.bin", 0x20, 5, 2000, False)) +
                   entry_set("mid.bin", 0x20, 7, 512, True) + gone(entry_set("old.bin", 0x20, 8, 1024, True)) +
                   gone(entry_set("gone", 0x10, 10, 512, True)) + entry_set("keep", 0x10, 12, 512, False))
    folder = cluster(gone(entry_set("inner.jpg", 0x20, 11, 700, False)))
    heap = [root, b"L" * 1024, b"f" * 1024, b"M" * 512, b"o" * 1024, folder, b"i" * 512,
            cluster(entry_set("k.txt", 0x20, 0, 0, False))]
    return bytes(bitmap) + struct.pack("<202I", *fat) + b"".join(heap)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    image, root, folder = volume()
    write(os.path.join(out, "exfat_scan", "small_volume"), image)
    write(os.path.join(out, "exfat_scan", "no_boot_sector"), rebuilt(image))
    write(os.path.join(out, "exfat_scan", "fat_without_upcase_chain"), rebuilt(volume(700)[0]))
    write(os.path.join(out, "exfat_bootregion", "small_volume"), image)
    write(os.path.join(out, "exfat_entryset", "root_directory"), root)
    write(os.path.join(out, "exfat_entryset", "folder"), folder)
    write(os.path.join(out, "exfat_deletedwalk", "chain_cleared"), walk_volume([]))
    write(os.path.join(out, "exfat_deletedwalk", "chain_kept"), walk_volume([5, 6, 8, 9]))
    write(os.path.join(out, "exfat_deletedwalk", "chain_into_live"), walk_volume([5, 7, 9]))
    write(os.path.join(out, "exfat_deletedwalk", "chain_loops"), walk_volume([5, 6, 5]))

if __name__ == "__main__":
    main()
