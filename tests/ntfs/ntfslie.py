#!/usr/bin/env python3
"""Makes the unnamed $DATA attribute of a file's record in an NTFS image give lengths that its data do not
have, as a damaged or hand-edited record does, without mounting the image.

Usage: ntfslie.py IMAGE MFTNO STEP
  datasize    the data size grows by 64 KiB past its allocation; the valid data length stays (reads past it
              give zeros)
  allsizes    the data size and the valid data length grow by 64 KiB past the allocation
  shortruns   the last run of the run list maps one cluster fewer
  resident    the value length of a resident $DATA grows past the attribute's end
  nodata      the data size and the valid data length become 0 (the runs stay)
  pastend     the first run starts as far on as its offset field reaches: past the end of a small volume
  silength    the length of the $STANDARD_INFORMATION attribute becomes 0: no attribute of the record can be read
  indexsize   the record stays; the size in the root folder's index entries that name it becomes 1234
Except for indexsize, the sizes in the folder's index entry stay as they were."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ntfsdelete import Image, data_clusters  # noqa: E402


def data_attribute(img, r):
    for a, t, n in img.attributes(r):
        if t == 0x80 and r[a + 9] == 0:
            return a
    sys.exit("no unnamed $DATA")


def last_run(r, at):
    """Offset of the last run's header and its length-field size."""
    p = at
    last = None
    while r[p] != 0:
        h = r[p]
        last = p
        p += 1 + (h & 15) + (h >> 4)
    return last


def fixup(block, apply):
    """Applies (or, apply False, writes back) the update sequence of an INDX block."""
    usa, count = struct.unpack_from("<HH", block, 4)
    for k in range(1, count):
        if apply:
            block[k * 512 - 2:k * 512] = block[usa + 2 * k:usa + 2 * k + 2]
        else:
            block[usa + 2 * k:usa + 2 * k + 2] = block[k * 512 - 2:k * 512]
            block[k * 512 - 2:k * 512] = block[usa:usa + 2]


def resize_entries(buf, first, end, no, size):
    """Sets the sizes of the index entries in buf[first:end] that name record no; answers how many."""
    done = 0
    p = first
    while p + 0x10 <= end:
        length, flags = struct.unpack_from("<H", buf, p + 8)[0], struct.unpack_from("<I", buf, p + 0x0C)[0]
        if flags & 2 or length == 0:
            break
        if struct.unpack_from("<Q", buf, p)[0] & 0xFFFFFFFFFFFF == no:
            struct.pack_into("<Q", buf, p + 0x10 + 0x30, size)
            done += 1
        p += length
    return done


def resize_in_root_index(img, no, size):
    done = 0
    r = img.read_record(5)
    for a, t, n in img.attributes(r):
        if t == 0x90:
            v = a + struct.unpack_from("<H", r, a + 0x14)[0]
            node = v + 0x10
            k = resize_entries(r, node + struct.unpack_from("<I", r, node)[0], node + struct.unpack_from("<I", r, node + 4)[0], no, size)
            if k:
                img.write_record(5, r)
                done += k
    try:
        clusters = data_clusters(img.path, 5, "$INDEX_ALLOCATION")
    except (IndexError, subprocess.CalledProcessError):
        clusters = []
    block_clusters = max(1, 4096 // img.cs)
    for i in range(0, len(clusters), block_clusters):
        at = clusters[i] * img.cs
        img.f.seek(at)
        b = bytearray(img.f.read(4096))
        if b[:4] != b"INDX":
            continue
        fixup(b, True)
        node = 0x18
        k = resize_entries(b, node + struct.unpack_from("<I", b, node)[0], node + struct.unpack_from("<I", b, node + 4)[0], no, size)
        if k:
            fixup(b, False)
            img.f.seek(at)
            img.f.write(b)
            done += k
    if not done:
        sys.exit("no index entry names record %d" % no)


def main():
    image, no, step = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    img = Image(image)
    if step == "indexsize":
        resize_in_root_index(img, no, 1234)
        img.f.close()
        return
    if step == "silength":
        r = img.read_record(no)
        a = next(a for a, t, n in img.attributes(r) if t == 0x10)
        struct.pack_into("<I", r, a + 4, 0)
        img.write_record(no, r)
        img.f.close()
        return
    r = img.read_record(no)
    a = data_attribute(img, r)
    grow = 64 << 10
    if step in ("datasize", "allsizes"):
        size = struct.unpack_from("<Q", r, a + 0x30)[0]
        struct.pack_into("<Q", r, a + 0x30, size + grow)
        if step == "allsizes":
            struct.pack_into("<Q", r, a + 0x38, size + grow)
    elif step == "nodata":
        struct.pack_into("<QQ", r, a + 0x30, 0, 0)
    elif step == "shortruns":
        p = last_run(r, a + struct.unpack_from("<H", r, a + 0x20)[0])
        n = r[p] & 15
        count = int.from_bytes(r[p + 1:p + 1 + n], "little")
        if count < 2:
            sys.exit("the last run holds one cluster")
        r[p + 1:p + 1 + n] = (count - 1).to_bytes(n, "little")
    elif step == "pastend":
        p = a + struct.unpack_from("<H", r, a + 0x20)[0]
        n, o = r[p] & 15, r[p] >> 4
        if o < 2:
            sys.exit("the first run's offset field is too short")
        r[p + 1 + n:p + 1 + n + o] = ((1 << (8 * o - 1)) - 1).to_bytes(o, "little")
    elif step == "resident":
        if r[a + 8] != 0:
            sys.exit("$DATA is not resident")
        struct.pack_into("<I", r, a + 0x10, struct.unpack_from("<I", r, a + 4)[0] + 64)
    else:
        sys.exit("unknown step " + step)
    img.write_record(no, r)
    img.f.close()


if __name__ == "__main__":
    main()
