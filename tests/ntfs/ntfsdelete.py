#!/usr/bin/env python3
"""Deletes a file of an NTFS image the way a driver does, without mounting it.

Usage: ntfsdelete.py IMAGE MFTNO free|mft
  free  clears the record's in-use flag and the clusters of its data in $Bitmap (found with istat)
  mft   clears the record's bit in the $MFT bitmap
Done in two steps, a test can let a live file take the freed clusters (ntfscp) before the record itself
becomes free for reuse. The folder's index entry is left, as a driver's delete may leave it."""
import re
import struct
import subprocess
import sys


def data_clusters(image, inode, kind="$DATA"):
    out = subprocess.run(["istat", image, str(inode)], capture_output=True, text=True, check=True).stdout
    tail = out.split("Type: " + kind)[1].split("\n", 1)[1]
    return [int(x) for x in re.findall(r"\d+", tail.split("Type:")[0])]


def main():
    image, no, step = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(image, "r+b") as f:
        boot = f.read(512)
        cs = struct.unpack_from("<H", boot, 11)[0] * boot[13]
        mft = struct.unpack_from("<Q", boot, 0x30)[0] * cs
        if step == "free":
            bitmap = data_clusters(image, 6)
            for c in data_clusters(image, no):
                at = bitmap[c // (8 * cs)] * cs + (c % (8 * cs)) // 8
                f.seek(at)
                b = f.read(1)[0]
                f.seek(at)
                f.write(bytes([b & ~(1 << (c % 8))]))
            f.seek(mft + no * 1024 + 0x16)
            flags = struct.unpack("<H", f.read(2))[0]
            f.seek(mft + no * 1024 + 0x16)
            f.write(struct.pack("<H", flags & ~1))
        elif step == "mft":
            f.seek(mft)
            rec = f.read(1024)
            a = struct.unpack_from("<H", rec, 0x14)[0]
            while struct.unpack_from("<I", rec, a)[0] != 0xB0:
                a += struct.unpack_from("<I", rec, a + 4)[0]
            if rec[a + 8]:
                # Non-resident, as mkntfs makes it: the bit lies in the attribute's clusters.
                clusters = data_clusters(image, 0, "$BITMAP")
                at = clusters[no // (8 * cs)] * cs + (no % (8 * cs)) // 8
            else:
                at = mft + a + struct.unpack_from("<H", rec, a + 0x14)[0] + no // 8
            f.seek(at)
            b = f.read(1)[0]
            f.seek(at)
            f.write(bytes([b & ~(1 << (no % 8))]))
        else:
            sys.exit("unknown step " + step)


if __name__ == "__main__":
    main()
