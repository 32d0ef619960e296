#!/usr/bin/env python3
# Writes the seeds of the treewalk target: a first byte (its low bit lists deleted entries), a FAT16 root of
# 16 entries, then clusters 2, 3, ... of 512 bytes, whose folder entries point back at the folders above them,
# at themselves and at one another.
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, 'seeds', 'treewalk')
os.makedirs(out, exist_ok=True)


def entry(name, cluster, folder=True, deleted=False, size=0):
    raw = name.ljust(11).encode()[:11]
    if deleted:
        raw = b'\xe5' + raw[1:]
    return raw + bytes([0x10 if folder else 0x20]) + bytes(8) + struct.pack('<H', cluster >> 16) + \
        struct.pack('<HH', 0x6000, 0x5000) + struct.pack('<HI', cluster & 0xFFFF, size)


def listing(entries):
    data = b''.join(entries)
    return data.ljust(512, b'\0')


def folder(self_cluster, parent_cluster, entries):
    return listing([entry('.', self_cluster), entry('..', parent_cluster)] + entries)


def seed(name, first, root, clusters):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes([first]) + listing(root) + b''.join(clusters))


# A folder whose sub-folder points back at it, and one that points at itself.
seed('backatparent.bin', 0, [entry('A', 2), entry('TOP     TXT', 4, False, size=12)],
     [folder(2, 0, [entry('B', 3), entry('SELF', 2)]), folder(3, 2, [entry('UP', 2), entry('IN      TXT', 4, False, size=9)]),
      b'inside B\n'.ljust(512, b'\0')])
# Fifteen folders of the root at one cluster whose listing names fifteen folders at that cluster again.
many = [entry('D%02d' % i, 2) for i in range(15)]
seed('manyatone.bin', 0, many + [entry('TOP     TXT', 3, False, size=5)], [listing(many), b'top\n'.ljust(512, b'\0')])
# The same with deleted entries, listed as a deleted-file scan lists them.
gone = [entry('G%02d' % i, 2, deleted=True) for i in range(15)]
seed('deletedatone.bin', 1, gone, [listing(gone)])
# A chain of folders each one deeper, the last pointing at the first.
chain = [folder(2 + i, 1 + i if i else 0, [entry('N%d' % i, 3 + i)]) for i in range(8)]
chain.append(folder(10, 9, [entry('BACK', 2), entry('ROOTISH', 0)]))
seed('chain.bin', 1, [entry('FIRST', 2)], chain)
