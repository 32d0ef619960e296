#!/usr/bin/env python3
"""Writes a compound file (OLE2) laid out as Word lays out a document, for tests of the compound-file check.

    compoundfile.py OUT SEED SIZE [tail|head]

A WordDocument stream of SIZE bytes of noise in sectors of 512 bytes, a small CompObj stream in the mini
stream, the mini table, the directory and the sector table, and where the table takes more than the header's 109
slots name, the list sectors that name the rest. "tail" (the default) writes the stream first and the tables after
it, as a writer that appends them does; "head" writes the tables first.
"""
import random
import struct
import sys

SECTOR = 512
FREE, END, FATSECT, DIFSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC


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
    n_fat, n_list = 1, 0
    while n_fat * per < data_sectors + 3 + n_fat + n_list:
        n_fat += 1
        # Each list sector names per - 1 table sectors and the next list sector.
        n_list = max(0, -(-(n_fat - 109) // (per - 1)))
    parts = (["data", "mini", "minifat", "dir", "fat", "list"] if layout == "tail"
             else ["fat", "list", "dir", "minifat", "mini", "data"])
    counts = {"data": data_sectors, "mini": 1, "minifat": 1, "dir": 1, "fat": n_fat, "list": n_list}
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
    for i in range(n_list):
        fat[first["list"] + i] = DIFSECT
    listed = []
    for k in range(n_list):
        names = [first["fat"] + i for i in range(109 + k * (per - 1), min(n_fat, 109 + (k + 1) * (per - 1)))]
        names += [FREE] * (per - 1 - len(names))
        listed.append(struct.pack("<%dI" % per, *names, first["list"] + k + 1 if k + 1 < n_list else END))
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
        "list": b"".join(listed),
    }
    header = bytearray(SECTOR)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIII", header, 0x2C, n_fat, first["dir"], 0, 4096, first["minifat"], 1,
                     first["list"] if n_list else END, n_list)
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
