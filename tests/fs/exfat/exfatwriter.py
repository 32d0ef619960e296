#!/usr/bin/env python3
"""Fills an image made by mkfs.exfat without mounting it.

usage: exfatwriter.py IMAGE OPS.json

OPS is a JSON list of operations, applied in order:
  {"op": "mkdir", "path": "/d", "nofatchain": true, "clusters": 1, "pieces": 1, "between": "/b.bin", "seed": 1}
                                          pieces: the clusters lie in that many runs (their lengths drawn
                                          with seed), each run followed by one or two clusters of the live
                                          file between (seeded random data, chained, in the parent)
  {"op": "file", "path": "/d/a.bin", "size": 5000, "layout": "contiguous|nofatchain|fragmented|swapped|firstfree",
   "seed": 1, "atend": false, "valid": 100, "inplaceof": "/d/old.bin", "from": "/tmp/x.png"}
                                          atend: in the volume's last clusters; valid: valid data length
                                          (the bytes past it stay on disk, the file reads zeros there);
                                          firstfree: the first free clusters in order, chained, as a driver
                                          fills the holes that deletes left; inplaceof: the set is written
                                          over a deleted file's set of as many entries, as a driver reuses it;
                                          from: the data are that file's bytes (size is its size)
  {"op": "fill", "path": "/d"}            empty files until the folder's last slot is used
  {"op": "delete", "path": "/d/a.bin", "keepfat": false, "recursive": false, "shrink": false}
                                          clears the InUse bits of a file's or folder's set, frees its clusters
                                          in the bitmap and zeroes their FAT entries (keepfat: leaves them, as
                                          the Linux drivers do); recursive: a folder with all it holds, as
                                          rm -r deletes it; shrink: the folder's length is cut to one cluster
                                          first, as the FUSE driver cuts a folder emptied of its files
  {"op": "secondfat", "path": "/f.bin"}   two FATs, the second active; the file's chain only in the second
Prints one line per file: path, size, SHA-256 of the data, "deleted" or "-".
"""
import hashlib
import json
import random
import struct
import sys


class Volume:
    def __init__(self, path):
        self.f = open(path, "r+b")
        boot = self.read(0, 512)
        (self.fat_ofs, self.fat_len, self.heap_ofs, self.cluster_count, self.root) = struct.unpack_from("<IIIII", boot, 80)
        self.sector_bits = boot[108]
        self.cluster_bits = boot[109] + boot[108]
        self.cs = 1 << self.cluster_bits
        self.dirs = {"/": (self.root, None)}
        self.files = {}
        # Files and folders by path: where their set lies and which clusters they hold.
        self.entries = {}
        self.slot_cache = {}
        # The bitmap is the first 0x81 entry of the root directory.
        root = self.read(self.cluster_ofs(self.root), self.cs)
        for i in range(0, self.cs, 32):
            if root[i] == 0x81:
                self.bitmap_cluster, self.bitmap_len = struct.unpack_from("<IQ", root, i + 20)
                break
        self.bitmap = bytearray(self.read(self.cluster_ofs(self.bitmap_cluster), self.bitmap_len))

    def read(self, ofs, n):
        self.f.seek(ofs)
        return self.f.read(n)

    def write(self, ofs, data):
        self.f.seek(ofs)
        self.f.write(data)

    def cluster_ofs(self, c):
        return ((self.heap_ofs << self.sector_bits) + ((c - 2) << self.cluster_bits))

    def fat_get(self, c, fat_start=None):
        start = self.fat_ofs if fat_start is None else fat_start
        return struct.unpack("<I", self.read((start << self.sector_bits) + 4 * c, 4))[0]

    def fat_set(self, c, v, fat_start=None):
        start = self.fat_ofs if fat_start is None else fat_start
        self.write((start << self.sector_bits) + 4 * c, struct.pack("<I", v))

    def used(self, c):
        return self.bitmap[(c - 2) // 8] >> ((c - 2) % 8) & 1

    def mark(self, c, on):
        if on:
            self.bitmap[(c - 2) // 8] |= 1 << ((c - 2) % 8)
        else:
            self.bitmap[(c - 2) // 8] &= ~(1 << ((c - 2) % 8))

    def allocate(self, n, gap=False, at_end=False, first_free=False):
        """A run of n free clusters (the last ones with at_end), with gap every other free cluster, with
        first_free the first n free ones."""
        if first_free:
            out = [c for c in range(2, self.cluster_count + 2) if not self.used(c)][:n]
            if len(out) < n:
                sys.exit("volume full")
        elif at_end:
            c = self.cluster_count + 2 - n
            if any(self.used(x) for x in range(c, c + n)):
                sys.exit("the last clusters are taken")
            out = list(range(c, c + n))
        elif gap:
            out = []
            c = 2
            while len(out) < n:
                if c > self.cluster_count + 1:
                    sys.exit("volume full")
                if not self.used(c):
                    out.append(c)
                    c += 1
                c += 1
        else:
            c = 2
            while any(self.used(x) for x in range(c, c + n)):
                c += 1
                if c + n - 1 > self.cluster_count + 1:
                    sys.exit("volume full")
            out = list(range(c, c + n))
        for x in out:
            self.mark(x, True)
        return out

    def chain(self, first):
        out = [first]
        while len(out) <= self.cluster_count:
            n = self.fat_get(out[-1])
            if n >= 0xFFFFFFF7 or n < 2:
                break
            out.append(n)
        return out

    def dir_clusters(self, path):
        first, clusters = self.dirs[path]
        return clusters if clusters is not None else self.chain(first)

    def slots(self, dirpath):
        out = []
        for c in self.dir_clusters(dirpath):
            base = self.cluster_ofs(c)
            out += [base + i for i in range(0, self.cs, 32)]
        used = 0
        for idx, ofs in enumerate(out):
            if self.read(ofs, 1) != b"\0":
                used = idx + 1
        return out, used

    def add_set(self, dirpath, entries):
        """Writes a set into the free slots after the folder's last used one."""
        if dirpath not in self.slot_cache:
            self.slot_cache[dirpath] = self.slots(dirpath)
        slots, used = self.slot_cache[dirpath]
        # The root has no length of its own: it grows by a cluster chained to its last, as a driver grows it.
        while used + len(entries) > len(slots) and dirpath == "/":
            last = self.dir_clusters("/")[-1]
            c = self.allocate(1)[0]
            self.write(self.cluster_ofs(c), b"\0" * self.cs)
            self.fat_set(last, c)
            self.fat_set(c, 0xFFFFFFFF)
            base = self.cluster_ofs(c)
            slots = slots + [base + i for i in range(0, self.cs, 32)]
        if used + len(entries) > len(slots):
            sys.exit("folder %s is full" % dirpath)
        for k, e in enumerate(entries):
            self.write(slots[used + k], e)
        # Folders of many files: their slots are not read again for every set.
        self.slot_cache[dirpath] = (slots, used + len(entries))
        # A set may run over a cluster's end into the folder's next cluster, wherever that lies.
        self.last_set_slots = slots[used:used + len(entries)]
        return slots[used]

    def free_slots(self, dirpath):
        slots, used = self.slots(dirpath)
        return len(slots) - used


def upcase_units(name):
    return [ord(ch.upper()) if ch.isascii() else ord(ch) for ch in name]


def name_hash(name):
    h = 0
    for u in upcase_units(name):
        for b in (u & 0xFF, u >> 8):
            h = (((h << 15) | (h >> 1)) & 0xFFFF) + b & 0xFFFF
    return h


def set_checksum(entries):
    blob = b"".join(entries)
    h = 0
    for i, b in enumerate(blob):
        if i in (2, 3):
            continue
        h = (((h << 15) | (h >> 1)) & 0xFFFF) + b & 0xFFFF
    return h


STAMP = (2024 - 1980) << 25 | 5 << 21 | 6 << 16 | 13 << 11 | 0 << 5 | 0


def entry_set(name, attr, first, length, nofatchain, valid=None, stamp=STAMP, utcoffset=0x80):
    units = [ord(ch) for ch in name]
    names = []
    for i in range(0, len(units), 15):
        part = units[i:i + 15] + [0] * (15 - len(units[i:i + 15]))
        names.append(struct.pack("<BB15H", 0xC1, 0, *part))
    flags = 0x01 | (0x02 if nofatchain else 0)
    stream = struct.pack("<BBBBHHQIIQ", 0xC0, flags, 0, len(units), name_hash(name), 0,
                         length if valid is None else valid, 0, first, length)
    fileent = struct.pack("<BBHHHIIIBBBBB7s", 0x85, 1 + len(names), 0, attr, 0, stamp, stamp, stamp, 0, 0, utcoffset,
                          utcoffset, utcoffset, b"\0" * 7)
    entries = [fileent, stream] + names
    chk = set_checksum(entries)
    entries[0] = entries[0][:2] + struct.pack("<H", chk) + entries[0][4:]
    return entries


def split(path):
    parent, _, name = path.rpartition("/")
    return (parent or "/"), name


def allocate_pieces(v, n, pieces, seed):
    """n clusters in the given number of runs, and the clusters after each run that lie between them."""
    r = random.Random(seed)
    cuts = sorted(r.sample(range(1, n), pieces - 1)) if pieces > 1 else []
    lengths = [b - a for a, b in zip([0] + cuts, cuts + [n])]
    clusters, between = [], []
    for length in lengths:
        run = v.allocate(length)
        gap = v.allocate(r.randint(1, 2))
        if run[-1] + 1 != gap[0]:
            sys.exit("no room for the pieces")
        clusters += run
        between += gap
    return clusters, between


def op_mkdir(v, op):
    parent, name = split(op["path"])
    n = op.get("clusters", 1)
    nofat = op.get("nofatchain", False)
    between = []
    if op.get("pieces", 1) > 1:
        clusters, between = allocate_pieces(v, n, op["pieces"], op.get("seed", 0))
    else:
        clusters = v.allocate(n)
    for c in clusters:
        v.write(v.cluster_ofs(c), b"\0" * v.cs)
    if not nofat:
        for a, b in zip(clusters, clusters[1:] + [0xFFFFFFFF]):
            v.fat_set(a, b)
    ofs = v.add_set(parent, entry_set(name, 0x10, clusters[0], n * v.cs, nofat))
    v.dirs[op["path"]] = (clusters[0], clusters)
    v.entries[op["path"]] = {"clusters": clusters, "ofs": ofs, "nofat": nofat, "entries": 2 + (len(name) + 14) // 15,
                             "slots": v.last_set_slots}
    if between:
        op_file(v, {"path": op["between"], "size": len(between) * v.cs, "seed": op.get("seed", 0)}, between)


def file_data(size, seed):
    r = random.Random(seed)
    return b"".join(r.randbytes(min(1 << 20, size - i)) for i in range(0, size, 1 << 20))


def op_file(v, op, clusters=None):
    parent, name = split(op["path"])
    if "from" in op:
        data = open(op["from"], "rb").read()
        size = len(data)
    else:
        size = op.get("size", 0)
        data = file_data(size, op.get("seed", 0))
    layout = op.get("layout", "contiguous")
    n = (size + v.cs - 1) // v.cs
    if clusters is None:
        clusters = v.allocate(n, gap=(layout == "fragmented"), at_end=op.get("atend", False),
                              first_free=(layout == "firstfree")) if n else []
    if layout == "swapped":
        # Fragmented without gaps: every pair of clusters is chained in reverse order.
        for i in range(0, len(clusters) - 1, 2):
            clusters[i], clusters[i + 1] = clusters[i + 1], clusters[i]
    for i, c in enumerate(clusters):
        v.write(v.cluster_ofs(c), data[i * v.cs:(i + 1) * v.cs])
    nofat = layout == "nofatchain"
    if clusters and not nofat:
        for a, b in zip(clusters, clusters[1:] + [0xFFFFFFFF]):
            v.fat_set(a, b)
    valid = op.get("valid")
    # "stamp" (DOS date and time) and "utcoffset" (0x80 and up: valid, in 15-minute steps) set the three times.
    entries = entry_set(name, 0x20, clusters[0] if clusters else 0, size, nofat, valid, op.get("stamp", STAMP),
                        op.get("utcoffset", 0x80))
    if "inplaceof" in op:
        old = v.files.pop(op["inplaceof"])
        if not old["deleted"] or old["entries"] != len(entries):
            sys.exit("no deleted set of %d entries at %s" % (len(entries), op["inplaceof"]))
        ofs = old["ofs"]
        set_slots = old["slots"]
        for k, e in enumerate(entries):
            v.write(set_slots[k], e)
    else:
        ofs = v.add_set(parent, entries)
        set_slots = v.last_set_slots
    if valid is not None:
        data = data[:valid] + b"\0" * (size - valid)
    v.files[op["path"]] = {"data": data, "clusters": clusters, "ofs": ofs, "nofat": nofat, "deleted": False,
                           "entries": 2 + (len(name) + 14) // 15, "slots": set_slots}
    v.entries[op["path"]] = v.files[op["path"]]


def op_fill(v, op):
    k = 0
    remaining = v.free_slots(op["path"])
    while remaining >= 3:
        take = 3 if remaining >= 6 else remaining
        # 3 entries: up to 15 characters, 4: up to 30, 5: up to 45.
        stem = "e%04d" % k
        name = (stem + "_" * (15 * (take - 2) - len(stem) - 4))[:15 * (take - 2) - 4] + ".txt"
        op_file(v, {"path": op["path"].rstrip("/") + "/" + name, "size": 0})
        remaining -= take
        k += 1


def op_delete(v, op):
    if op.get("recursive", False):
        # As rm -r does: what lies inside first, the deepest first, then the folder itself.
        inside = sorted((p for p in v.entries if p.startswith(op["path"] + "/") and not v.entries[p].get("deleted")),
                        key=lambda p: -p.count("/"))
        for p in inside:
            op_delete(v, {"path": p, "keepfat": op.get("keepfat", False)})
    f = v.entries[op["path"]]
    if op.get("shrink", False) and op["path"] in v.dirs:
        entries = [bytearray(v.read(ofs, 32)) for ofs in f["slots"]]
        struct.pack_into("<Q", entries[1], 8, v.cs)
        struct.pack_into("<Q", entries[1], 24, v.cs)
        struct.pack_into("<H", entries[0], 2, set_checksum([bytes(e) for e in entries]))
        for ofs, e in zip(f["slots"], entries):
            v.write(ofs, bytes(e))
    for ofs in f["slots"]:
        v.write(ofs, bytes([v.read(ofs, 1)[0] & 0x7F]))
    for c in f["clusters"]:
        v.mark(c, False)
        if not f["nofat"] and not op.get("keepfat", False):
            v.fat_set(c, 0)
    f["deleted"] = True


def op_secondfat(v, op):
    f = v.files[op["path"]]
    second = v.fat_ofs + v.fat_len
    if second + v.fat_len > v.heap_ofs:
        sys.exit("no room for a second FAT")
    table = v.read(v.fat_ofs << v.sector_bits, v.fat_len << v.sector_bits)
    v.write(second << v.sector_bits, table)
    for c in f["clusters"]:
        v.fat_set(c, 0)
    boot = bytearray(v.read(0, 512))
    boot[110] = 2
    struct.pack_into("<H", boot, 106, struct.unpack_from("<H", boot, 106)[0] | 1)
    v.write(0, bytes(boot))


def main():
    v = Volume(sys.argv[1])
    ops = json.load(open(sys.argv[2]))
    table = {"mkdir": op_mkdir, "file": op_file, "fill": op_fill, "delete": op_delete, "secondfat": op_secondfat}
    for op in ops:
        table[op["op"]](v, op)
    v.write(v.cluster_ofs(v.bitmap_cluster), bytes(v.bitmap))
    v.f.close()
    for path, f in v.files.items():
        print("%s\t%d\t%s\t%s" % (path, len(f["data"]), hashlib.sha256(f["data"]).hexdigest(),
                                  "deleted" if f["deleted"] else "-"))


if __name__ == "__main__":
    main()
