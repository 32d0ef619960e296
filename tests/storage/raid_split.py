#!/usr/bin/env python3
"""Writes the member files of a RAID layout from a source image, written apart from the program's own
layout code so that the two check each other.

    raid_split.py SOURCE OUTDIR N ROTATION STRIPE FIRSTSECTORS [ORDER [MEMBERBLOCKS]]
    raid_split.py SOURCE --list FILE      (one "OUTDIR N ROTATION STRIPE FIRSTSECTORS [ORDER]" per line)

FIRSTSECTORS: comma-separated first sector per member slot (one value for all); ORDER: member slot of
each column, comma-separated, counted from 1 (default identity); MEMBERBLOCKS: data blocks per member
(default: as many whole stripes as the source fills). Writes OUTDIR/m<slot>.img.
"""
import sys

SECTOR = 512


def parity_column(rotation, row, n):
    if rotation == "forward":
        return row % n
    if rotation == "forwarddyn":
        return (row + n - 1) % n
    if rotation == "forwarddelay":
        return ((row // n) + n - 1) % n
    if rotation == "backwarddelay":
        return n - 1 - ((row // n) % n)
    return n - 1 - (row % n)  # backward, backwarddyn


def row_columns(rotation, row, n):
    """The data columns of a row in logical order, and the parity column (None without parity)."""
    if rotation == "none":
        return list(range(n)), None
    p = parity_column(rotation, row, n)
    if rotation in ("forwarddyn", "backwarddyn"):
        cols = [(p + 1 + i) % n for i in range(n - 1)]
    else:
        cols = [c for c in range(n) if c != p]
    return cols, p


def split(data, outdir, n, rotation, stripe, firsts_text, order_text="", member_blocks=None):
    firsts = [int(x) for x in firsts_text.split(",")]
    if len(firsts) == 1:
        firsts *= n
    order = [int(x) - 1 for x in order_text.split(",")] if order_text else list(range(n))
    data_disks = n if rotation == "none" else n - 1
    unit = stripe * SECTOR
    rows = len(data) // (unit * data_disks)
    if member_blocks is not None:
        rows = member_blocks // stripe
    members = [bytearray(firsts[slot] * SECTOR) for slot in range(n)]
    for row in range(rows):
        cols, p = row_columns(rotation, row, n)
        pieces = {}
        for i, c in enumerate(cols):
            s = row * data_disks + i
            piece = data[s * unit:(s + 1) * unit]
            pieces[c] = piece + bytes(unit - len(piece))
        if p is not None:
            x = 0
            for piece in pieces.values():
                x ^= int.from_bytes(piece, "little")
            pieces[p] = x.to_bytes(unit, "little")
        for c in range(n):
            members[order[c]] += pieces[c]
    for slot in range(n):
        open(f"{outdir}/m{slot}.img", "wb").write(members[slot])


def main():
    data = open(sys.argv[1], "rb").read()
    if sys.argv[2] == "--list":
        for line in open(sys.argv[3]):
            f = line.split()
            if f:
                split(data, f[0], int(f[1]), f[2], int(f[3]), f[4], f[5] if len(f) > 5 else "")
        return
    a = sys.argv
    split(data, a[2], int(a[3]), a[4], int(a[5]), a[6], a[7] if len(a) > 7 else "", int(a[8]) if len(a) > 8 else None)


if __name__ == "__main__":
    main()
