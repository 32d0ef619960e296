#!/usr/bin/env python3
"""Writes a compound file (OLE2) laid out as Word lays out a document, for tests of the compound-file check.

    compoundfile.py OUT SEED SIZE [tail|head]

A WordDocument stream of SIZE bytes of noise in sectors of 512 bytes, a small CompObj stream in the mini
stream, the mini table, the directory and the sector table. "tail" (the default) writes the stream first
and the tables after it, as a writer that appends them does; "head" writes the tables first.
"""
import random
import struct
import sys

SECTOR = 512
FREE, END, FATSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD


def entry(name, kind, start, size, left=FREE, right=FREE, child=FREE):
    e = bytearray(128)
    u = name.encode("utf-16-le") + b"\0\0"
    e[0:len(u)] = u
    struct.pack_into("<HBB", e, 64, len(u), kind, 1)
    struct.pack_into("<III", e, 68, left, right, child)
    struct.pack_into("<IQ", e, 116, start, size)
    return bytes(e)


def compound(seed, size, layout="tail"):
    rng = random.Random(seed)
    per = SECTOR // 4
    data = rng.randbytes(size)
    data_sectors = -(-size // SECTOR)
    compobj = rng.randbytes(100)
    # Kinds of sectors in file order; the table's own count follows from the rest.
    n_fat = 1
    while n_fat * per < data_sectors + 3 + n_fat:
        n_fat += 1
    assert n_fat <= 109, "no list sectors are written"
    parts = ["data", "mini", "minifat", "dir", "fat"] if layout == "tail" else ["fat", "dir", "minifat", "mini", "data"]
    counts = {"data": data_sectors, "mini": 1, "minifat": 1, "dir": 1, "fat": n_fat}
    first = {}
    at = 0
    for p in parts:
        first[p] = at
        at += counts[p]
    fat = [FREE] * (n_fat * per)
    for p in ("data", "mini", "minifat", "dir"):
        for i in range(counts[p]):
            fat[first[p] + i] = first[p] + i + 1 if i + 1 < counts[p] else END
    for i in range(n_fat):
        fat[first["fat"] + i] = FATSECT
    minifat = [FREE] * per
    minifat[0], minifat[1] = 1, END
    directory = (entry("Root Entry", 5, first["mini"], 128, child=1)
                 + entry("WordDocument", 2, first["data"], size, right=2)
                 + entry("\x01CompObj", 2, 0, len(compobj))
                 + bytes(128))
    sectors = {
        "data": data.ljust(data_sectors * SECTOR, b"\0"),
        "mini": compobj.ljust(SECTOR, b"\0"),
        "minifat": struct.pack("<%dI" % per, *minifat),
        "dir": directory,
        "fat": struct.pack("<%dI" % len(fat), *fat),
    }
    header = bytearray(SECTOR)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIII", header, 0x2C, n_fat, first["dir"], 0, 4096, first["minifat"], 1, END, 0)
    for i in range(109):
        struct.pack_into("<I", header, 0x4C + 4 * i, first["fat"] + i if i < n_fat else FREE)
    return bytes(header) + b"".join(sectors[p] for p in parts)


def main():
    out, seed, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    layout = sys.argv[4] if len(sys.argv) > 4 else "tail"
    with open(out, "wb") as f:
        f.write(compound(seed, size, layout))


if __name__ == "__main__":
    main()
