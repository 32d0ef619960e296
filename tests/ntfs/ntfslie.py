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
The sizes in the folder's index entry stay as they were."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ntfsdelete import Image  # noqa: E402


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


def main():
    image, no, step = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    img = Image(image)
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
