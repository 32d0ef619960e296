#!/usr/bin/env python3
"""Deletes a file of an NTFS image the way a driver does, without mounting it.

Usage: ntfsdelete.py IMAGE MFTNO STEP [ARG]
  free        clears the record's in-use flag and the clusters of its data in $Bitmap (found with istat)
  mft         clears the record's bit in the $MFT bitmap
  holes       frees every other cluster of the file's data in $Bitmap and the record (flag and $MFT bit): the
              clusters left in use stand for files between the ones deleted, a free space of one-cluster holes
  extensions  frees the file's extension records (in-use flag, $MFT bit) and counts their sequence numbers and
              the base record's on, as a driver does when it frees records
  droplast    the attribute list loses its last entry (ntfs-3g leaves it so when it frees the file)
  noname      the $FILE_NAME attribute is removed from the record that holds it (ntfs-3g does so too)
  reuse OTHER the extension record MFTNO is taken for the file of record OTHER: it names OTHER as its base and
              is in use
Done in steps, a test can let a live file take the freed clusters (ntfscp) before the record itself
becomes free for reuse. The folder's index entry is left, as a driver's delete may leave it."""
import re
import struct
import subprocess
import sys


def data_clusters(image, inode, kind="$DATA"):
    out = subprocess.run(["istat", image, str(inode)], capture_output=True, text=True, check=True).stdout
    tail = out.split("Type: " + kind)[1].split("\n", 1)[1]
    return [int(x) for x in re.findall(r"\d+", tail.split("Type:")[0])]


class Image:
    def __init__(self, path):
        self.path = path
        self.f = open(path, "r+b")
        boot = self.f.read(512)
        self.cs = struct.unpack_from("<H", boot, 11)[0] * boot[13]
        self.mft = struct.unpack_from("<Q", boot, 0x30)[0] * self.cs
        per = struct.unpack_from("<b", boot, 0x40)[0]
        self.rs = self.cs * per if per > 0 else 1 << -per
        self.mft_clusters = data_clusters(path, 0)

    def record_ofs(self, no):
        byte = no * self.rs
        return self.mft_clusters[byte // self.cs] * self.cs + byte % self.cs

    def records(self):
        return len(self.mft_clusters) * self.cs // self.rs

    def read_record(self, no):
        self.f.seek(self.record_ofs(no))
        r = bytearray(self.f.read(self.rs))
        if r[:4] != b"FILE":
            return None
        usa, count = struct.unpack_from("<HH", r, 4)
        for k in range(1, count):
            r[k * 512 - 2:k * 512] = r[usa + 2 * k:usa + 2 * k + 2]
        return r

    def write_record(self, no, r):
        r = bytearray(r)
        usa, count = struct.unpack_from("<HH", r, 4)
        usn = r[usa:usa + 2]
        for k in range(1, count):
            r[usa + 2 * k:usa + 2 * k + 2] = r[k * 512 - 2:k * 512]
            r[k * 512 - 2:k * 512] = usn
        self.f.seek(self.record_ofs(no))
        self.f.write(r)

    def set_bit(self, at, bit, on):
        self.f.seek(at)
        b = self.f.read(1)[0]
        self.f.seek(at)
        self.f.write(bytes([(b | (1 << bit)) if on else (b & ~(1 << bit))]))

    def cluster_bit(self, c, on):
        bitmap = data_clusters(self.path, 6) if not hasattr(self, "bitmap") else self.bitmap
        self.bitmap = bitmap
        self.set_bit(bitmap[c // (8 * self.cs)] * self.cs + (c % (8 * self.cs)) // 8, c % 8, on)

    def mft_bit(self, no, on):
        rec = self.read_record(0)
        a = struct.unpack_from("<H", rec, 0x14)[0]
        while struct.unpack_from("<I", rec, a)[0] != 0xB0:
            a += struct.unpack_from("<I", rec, a + 4)[0]
        if rec[a + 8]:
            # Non-resident, as mkntfs makes it: the bit lies in the attribute's clusters.
            clusters = data_clusters(self.path, 0, "$BITMAP")
            at = clusters[no // (8 * self.cs)] * self.cs + (no % (8 * self.cs)) // 8
        else:
            at = self.record_ofs(0) + a + struct.unpack_from("<H", rec, a + 0x14)[0] + no // 8
        self.set_bit(at, no % 8, on)

    def set_in_use(self, no, on):
        r = self.read_record(no)
        flags = struct.unpack_from("<H", r, 0x16)[0]
        struct.pack_into("<H", r, 0x16, (flags | 1) if on else (flags & ~1))
        self.write_record(no, r)

    def next_sequence(self, no):
        r = self.read_record(no)
        seq = (struct.unpack_from("<H", r, 0x10)[0] + 1) & 0xFFFF
        struct.pack_into("<H", r, 0x10, seq or 1)
        self.write_record(no, r)

    def attributes(self, r):
        """(offset, type, length) of each attribute of a record."""
        a = struct.unpack_from("<H", r, 0x14)[0]
        while a + 8 <= len(r):
            t, n = struct.unpack_from("<II", r, a)
            if t == 0xFFFFFFFF or n == 0:
                return
            yield a, t, n
            a += n

    def extensions(self, no):
        return [k for k in range(self.records())
                if (r := self.read_record(k)) is not None and struct.unpack_from("<Q", r, 0x20)[0] & 0xFFFFFFFFFFFF == no]


def drop_last_entry(img, no):
    r = img.read_record(no)
    for a, t, n in img.attributes(r):
        if t != 0x20:
            continue
        if r[a + 8] == 0:
            vofs, vlen = struct.unpack_from("<H", r, a + 0x14)[0], struct.unpack_from("<I", r, a + 0x10)[0]
            body = r[a + vofs:a + vofs + vlen]
        else:
            rl = a + struct.unpack_from("<H", r, a + 0x20)[0]
            h = r[rl]
            lcn = int.from_bytes(r[rl + 1 + (h & 15):rl + 1 + (h & 15) + (h >> 4)], "little", signed=True)
            vlen = struct.unpack_from("<Q", r, a + 0x30)[0]
            img.f.seek(lcn * img.cs)
            body = img.f.read(vlen)
        last = 0
        while last + struct.unpack_from("<H", body, last + 4)[0] < len(body):
            last += struct.unpack_from("<H", body, last + 4)[0]
        size = len(body) - last
        if r[a + 8] == 0:
            r[a + vofs + last:a + vofs + vlen] = bytes(size)
            struct.pack_into("<I", r, a + 0x10, vlen - size)
        else:
            img.f.seek(lcn * img.cs + last)
            img.f.write(bytes(size))
            struct.pack_into("<QQ", r, a + 0x30, vlen - size, vlen - size)
        img.write_record(no, r)
        return
    sys.exit("no attribute list in record %d" % no)


def drop_name(img, no):
    for k in [no] + img.extensions(no):
        r = img.read_record(k)
        for a, t, n in img.attributes(r):
            if t != 0x30:
                continue
            used = struct.unpack_from("<I", r, 0x18)[0]
            r[a:used - n] = r[a + n:used]
            r[used - n:used] = bytes(n)
            struct.pack_into("<I", r, 0x18, used - n)
            img.write_record(k, r)
            return
    sys.exit("no $FILE_NAME for record %d" % no)


def main():
    image, no, step = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    img = Image(image)
    if step == "free":
        for c in data_clusters(image, no):
            img.cluster_bit(c, False)
        img.set_in_use(no, False)
    elif step == "mft":
        img.mft_bit(no, False)
    elif step == "holes":
        for c in data_clusters(image, no)[::2]:
            img.cluster_bit(c, False)
        img.set_in_use(no, False)
        img.mft_bit(no, False)
    elif step == "extensions":
        for k in img.extensions(no):
            img.set_in_use(k, False)
            img.mft_bit(k, False)
            img.next_sequence(k)
        img.next_sequence(no)
    elif step == "droplast":
        drop_last_entry(img, no)
    elif step == "noname":
        drop_name(img, no)
    elif step == "reuse":
        other = int(sys.argv[4])
        r = img.read_record(no)
        struct.pack_into("<Q", r, 0x20, other | (struct.unpack_from("<H", img.read_record(other), 0x10)[0] << 48))
        struct.pack_into("<H", r, 0x16, struct.unpack_from("<H", r, 0x16)[0] | 1)
        img.write_record(no, r)
        img.mft_bit(no, True)
    else:
        sys.exit("unknown step " + step)
    img.f.close()


if __name__ == "__main__":
    main()
