#!/usr/bin/env python3
"""Points folders of an NTFS image back at a folder above them, as a damaged index entry or record leaves
them, without mounting the image.

Usage: ntfsloop.py IMAGE index FOLDER TO NO...
         the entries of FOLDER's index (its root and its blocks) that name a record of NO... name record TO
         instead, with TO's sequence number
       ntfsloop.py IMAGE parent TO NO...
         the $FILE_NAME attributes of the records NO... name TO as their folder ("self": each its own record)"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ntfsdelete import Image, data_clusters  # noqa: E402
from ntfslie import fixup  # noqa: E402


def sequence(img, no):
    return struct.unpack_from("<H", img.read_record(no), 0x10)[0]


def retarget(buf, first, end, numbers, ref):
    done = 0
    p = first
    while p + 0x10 <= end:
        length, flags = struct.unpack_from("<H", buf, p + 8)[0], struct.unpack_from("<I", buf, p + 0x0C)[0]
        if flags & 2 or length == 0:
            break
        if struct.unpack_from("<Q", buf, p)[0] & 0xFFFFFFFFFFFF in numbers:
            struct.pack_into("<Q", buf, p, ref)
            done += 1
        p += length
    return done


def index(img, folder, to, numbers):
    ref = sequence(img, to) << 48 | to
    done = 0
    r = img.read_record(folder)
    for a, t, n in img.attributes(r):
        if t == 0x90:
            node = a + struct.unpack_from("<H", r, a + 0x14)[0] + 0x10
            k = retarget(r, node + struct.unpack_from("<I", r, node)[0], node + struct.unpack_from("<I", r, node + 4)[0],
                         numbers, ref)
            if k:
                img.write_record(folder, r)
                done += k
    try:
        clusters = data_clusters(img.path, folder, "$INDEX_ALLOCATION")
    except Exception:
        clusters = []
    step = max(1, 4096 // img.cs)
    for i in range(0, len(clusters), step):
        at = clusters[i] * img.cs
        img.f.seek(at)
        b = bytearray(img.f.read(4096))
        if b[:4] != b"INDX":
            continue
        fixup(b, True)
        k = retarget(b, 0x18 + struct.unpack_from("<I", b, 0x18)[0], 0x18 + struct.unpack_from("<I", b, 0x1C)[0],
                     numbers, ref)
        if k:
            fixup(b, False)
            img.f.seek(at)
            img.f.write(b)
            done += k
    return done


def parent(img, to, numbers):
    done = 0
    for no in numbers:
        target = no if to == "self" else int(to)
        ref = sequence(img, target) << 48 | target
        r = img.read_record(no)
        for a, t, n in img.attributes(r):
            if t == 0x30:
                struct.pack_into("<Q", r, a + struct.unpack_from("<H", r, a + 0x14)[0], ref)
                done += 1
        img.write_record(no, r)
    return done


def main():
    img = Image(sys.argv[1])
    if sys.argv[2] == "index":
        done = index(img, int(sys.argv[3]), int(sys.argv[4]), set(int(x) for x in sys.argv[5:]))
    else:
        done = parent(img, sys.argv[3], [int(x) for x in sys.argv[4:]])
    img.f.close()
    print(done)


if __name__ == "__main__":
    main()
