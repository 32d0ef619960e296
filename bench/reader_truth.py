#!/usr/bin/python3
"""Every reader asked one question: does each file a scan lists as live read byte for byte as the volume
holds it? Small volumes are made at run time by each file system's own tools, with the files in the root
only and with the files nested two folders down. Through the same tools a file is deleted, a larger one
written into its gap and beyond (two pieces where the file system fills the first free clusters: FAT,
exFAT, ext) and one more file deleted:

    FAT12, FAT16, FAT32   mkfs.vfat, then mcopy / mmd / mdel
    NTFS                  mkntfs, then an ntfs-3g mount
    exFAT                 mkfs.exfat, then an exFAT FUSE mount through a loop device
    ext2, ext3            mke2fs -d, then debugfs -w (rm, write)
    ISO 9660              xorriso with Joliet names
    HFS+                  the HFS+ volume of an xorriso hybrid image
Nothing is deleted on the two read-only kinds. Beside the default geometry of each tool: FAT32 with 4 KiB
clusters, NTFS with 512-byte and 64 KiB clusters, ext2/ext3 with 4 KiB blocks and ISO 9660 with Rock
Ridge and no Joliet; and FAT, NTFS and ext2 volumes whose boot sector (both copies for FAT32) or first
superblock is zeroed, and an exFAT volume of 4 KiB clusters without its boot regions, asked of the two
scans only. Not asked: plain HFS as hformat makes it (the reader mounts it by its bitmap only and
lists no files) and ext4 (extents; the ext reader reads ext2 and ext3).

Each volume is scanned by `scan_image --list` three ways (browse, deleted files, lost files). Every listed
item whose name is one of the volume's files is looked at: a live one must have the original's size and
SHA-256. The deleted file is reported (found by name, or by its bytes where the scan names it otherwise);
its bytes may be gone, so it fails no row, and the lost-file scan may list it as live. A live file that
browse does not list fails its row; the other scans say how many they did not list (the deleted-file scan
of NTFS and ext lists deleted files only). One table line per volume and scan, then 'N passed, N failed'.

    bench/reader_truth.py [--scan-image build/asan/bench/scan_image] [--workdir DIR] [--kinds fat12,ntfs]
                          [--layouts root,nested,crowded] [--scans browse,deleted,lost] [--keep] [--verbose]

Needs root and /dev/fuse (and a free loop device for exFAT); those kinds are skipped, and said so, without.
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MIB = 1024 * 1024

# name -> size; the sizes cross cluster boundaries, small.txt fits in an NTFS record, empty.txt is empty.
# The layouts: every file in the root, or in d/ and d/e/. Steps, as a user makes them: the first files
# are copied, gap.bin is deleted, frag.bin (larger than the gap) is written into the gap and beyond, so
# that it lies in two pieces where the file system takes the first free clusters, and b.bin is deleted.
# gap.bin is overwritten by then and is not looked at; b.bin is the deleted file reported.
FILES = [("a.bin", 300000), ("gap.bin", 100000), ("c.bin", 300000), ("b.bin", 200000), ("small.txt", 300),
         ("mid.dat", 70001), ("empty.txt", 0), ("frag.bin", 250000)]
DELETED = "b.bin"
SCRATCH = "gap.bin"
FIRST = ["a.bin", "gap.bin", "c.bin", "b.bin", "small.txt", "mid.dat", "empty.txt"]
STEPS = [("write", FIRST), ("delete", "gap.bin"), ("write", ["frag.bin"]), ("delete", "b.bin")]
# The crowded layout adds a folder of many small files with long names: folders that span several
# clusters, index blocks or directory blocks.
CROWD = [(f"a long file name {i:03d}.txt", 1000 + 37 * i) for i in range(150)]
NESTED = {"a.bin": "d/a.bin", "gap.bin": "d/gap.bin", "c.bin": "d/e/c.bin", "b.bin": "d/b.bin",
          "small.txt": "d/e/small.txt", "mid.dat": "mid.dat", "empty.txt": "d/empty.txt", "frag.bin": "d/e/frag.bin"}
LAYOUTS = {
    "root": {name: name for name, _ in FILES},
    "nested": NESTED,
    "crowded": dict(NESTED, **{name: "d/crowd/" + name for name, _ in CROWD}),
}


def first_names(layout):
    """The files of the first step: FIRST and any the layout adds."""
    return FIRST + [name for name in LAYOUTS[layout] if name not in dict(FILES)]


def run(argv, check=True, **kw):
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if check and proc.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {proc.stderr.decode(errors='replace').strip()}")
    return proc


def have(tool):
    return shutil.which(tool) is not None


def contents(seed):
    rng = random.Random(seed)
    out = {}
    for name, size in FILES + CROWD:
        if name.endswith(".txt"):
            words = [b"alpha", b"beta", b"gamma", b"delta"]
            data = b" ".join(rng.choice(words) for _ in range(size))[:size]
        else:
            data = rng.randbytes(size)
        out[name] = data
    return out


def stage(dirpath, layout, data, names=None):
    for name in names if names is not None else [n for n in LAYOUTS[layout] if n != SCRATCH]:
        path = os.path.join(dirpath, LAYOUTS[layout][name])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data[name])


def fill(layout, data, write, delete):
    """Runs the steps through one kind's write(name, rel) and delete(rel)."""
    for index, (step, what) in enumerate(STEPS):
        if index == 0:
            what = first_names(layout)
        if step == "write":
            for name in what:
                write(name, LAYOUTS[layout][name])
        else:
            delete(LAYOUTS[layout][what])


def blank(path, size):
    if os.path.exists(path):
        os.unlink(path)
    with open(path, "wb") as f:
        f.truncate(size)


def fuse_fill(mount_argv, img, work, layout, data):
    """Mounts through a FUSE driver kept in the foreground, copies, deletes, unmounts and waits for the
    driver to finish writing."""
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt, exist_ok=True)
    proc = subprocess.Popen(mount_argv + [img, mnt], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.ismount(mnt):
                break
            if proc.poll() is not None:
                raise RuntimeError(f"{mount_argv[0]} ended with {proc.returncode}")
            time.sleep(0.05)
        else:
            raise RuntimeError(f"{mount_argv[0]}: no mount")
        def write(name, rel):
            stage(mnt, layout, data, [name])
            os.sync()

        def delete(rel):
            os.unlink(os.path.join(mnt, rel))
            os.sync()
        fill(layout, data, write, delete)
    finally:
        if os.path.ismount(mnt):
            run(["umount", mnt])
        proc.wait(timeout=120)


def make_fat(bits, size, sectors_per_cluster=None):
    def make(img, work, layout, data):
        blank(img, size)
        run(["mkfs.vfat", "-F", str(bits)] + (["-s", str(sectors_per_cluster)] if sectors_per_cluster else []) + [img])
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        made = set()

        def write(name, rel):
            parts = rel.split("/")[:-1]
            for i in range(len(parts)):
                folder = "/".join(parts[: i + 1])
                if folder not in made:
                    run(["mmd", "-i", img, "::/" + folder], env=env)
                    made.add(folder)
            src = os.path.join(work, "src.tmp")
            with open(src, "wb") as f:
                f.write(data[name])
            run(["mcopy", "-i", img, src, "::/" + rel], env=env)
        fill(layout, data, write, lambda rel: run(["mdel", "-i", img, "::/" + rel], env=env))
    return make


def make_ntfs(cluster=None):
    def make(img, work, layout, data):
        blank(img, 32 * MIB)
        run(["mkntfs", "-F", "-Q", "-q"] + (["-c", str(cluster)] if cluster else []) + [img])
        fuse_fill(["ntfs-3g", "-o", "no_detach"], img, work, layout, data)
    return make


def make_exfat(size=64 * MIB, cluster=None):
    def make(img, work, layout, data):
        blank(img, size)
        run(["mkfs.exfat"] + (["-c", cluster] if cluster else []) + [img])
        # The exFAT driver, run as root, mounts block devices only: the image goes through a loop device.
        dev = run(["losetup", "-f", "--show", img]).stdout.decode().strip()
        try:
            fuse_fill(["mount.exfat-fuse", "-d"], dev, work, layout, data)
        finally:
            run(["losetup", "-d", dev], check=False)
    return make


def make_ext(kind, block=1024, size=16 * MIB):
    def make(img, work, layout, data):
        src = os.path.join(work, "tree")
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        stage(src, layout, data, first_names(layout))
        blank(img, size)
        run(["mke2fs", "-q", "-F", "-t", kind, "-b", str(block), "-d", src, img])

        def write(name, rel):
            tmp = os.path.join(work, "src.tmp")
            with open(tmp, "wb") as f:
                f.write(data[name])
            folder, _, base = ("/" + rel).rpartition("/")
            run(["debugfs", "-w", "-R", f"cd {folder or '/'}", img])  # fails early on a missing folder
            script = os.path.join(work, "debugfs.cmd")
            with open(script, "w") as f:
                f.write(f"cd {folder or '/'}\nwrite {tmp} {base}\n")
            run(["debugfs", "-w", "-f", script, img])
        fill(layout, data, lambda name, rel: None if name in first_names(layout) else write(name, rel),
             lambda rel: run(["debugfs", "-w", "-R", "rm /" + rel, img]))
    return make


def make_hfsplus(img, work, layout, data):
    """xorriso's HFS+ volume, cut from its hybrid image at the Apple_HFS partition of its partition map."""
    src = os.path.join(work, "tree")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    stage(src, layout, data)
    hybrid = img + ".iso"
    run(["xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-o", hybrid, src])
    with open(hybrid, "rb") as f:
        whole = f.read()
    os.unlink(hybrid)
    unit = int.from_bytes(whole[2:4], "big") if whole[:2] == b"ER" else 0
    start = None
    for i in range(1, 64 if unit else 0):
        entry = whole[i * unit:(i + 1) * unit]
        if entry[:2] != b"PM":
            break
        if entry[48:80].rstrip(b"\0") == b"Apple_HFS":
            start = int.from_bytes(entry[8:12], "big") * unit
            break
    if start is None or whole[start + 1024:start + 1026] != b"H+":
        raise RuntimeError("no HFS+ volume in the hybrid image")
    volume = whole[start:]
    block = int.from_bytes(volume[1024 + 40:1024 + 44], "big")
    total = int.from_bytes(volume[1024 + 44:1024 + 48], "big")
    with open(img, "wb") as f:
        f.write(volume[: block * total])


def make_xorriso(extra):
    def make(img, work, layout, data):
        src = os.path.join(work, "tree")
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        stage(src, layout, data)
        if os.path.exists(img):
            os.unlink(img)
        run(["xorriso", "-outdev", img, "-joliet", "on"] + extra + ["-map", src, "/"])
    return make


# kind -> (tools it needs, maker, whether files are deleted, needs FUSE[, the layouts it takes])
def without(maker, *ranges):
    """The volume as maker makes it, then (offset, length) byte ranges zeroed: a lost boot sector or
    superblock. Only the deleted-file and lost-file scans are asked of it."""
    def make(img, work, layout, data):
        maker(img, work, layout, data)
        with open(img, "r+b") as f:
            for offset, length in ranges:
                f.seek(offset)
                f.write(bytes(length))
    make.damaged = True
    return make


KINDS = {
    "fat12": (["mkfs.vfat", "mcopy"], make_fat(12, 4 * MIB), True, False),
    "fat16": (["mkfs.vfat", "mcopy"], make_fat(16, 32 * MIB), True, False),
    "fat32": (["mkfs.vfat", "mcopy"], make_fat(32, 64 * MIB), True, False),
    "fat32-4k": (["mkfs.vfat", "mcopy"], make_fat(32, 300 * MIB, 8), True, False),
    "ntfs": (["mkntfs", "ntfs-3g"], make_ntfs(), True, True),
    "ntfs-512": (["mkntfs", "ntfs-3g"], make_ntfs(512), True, True),
    "ntfs-64k": (["mkntfs", "ntfs-3g"], make_ntfs(65536), True, True),
    "exfat": (["mkfs.exfat", "mount.exfat-fuse", "losetup"], make_exfat(), True, True),
    "ext2": (["mke2fs", "debugfs"], make_ext("ext2"), True, False),
    "ext3": (["mke2fs", "debugfs"], make_ext("ext3"), True, False),
    "ext2-4k": (["mke2fs", "debugfs"], make_ext("ext2", 4096, 64 * MIB), True, False),
    "ext3-4k": (["mke2fs", "debugfs"], make_ext("ext3", 4096, 64 * MIB), True, False),
    "iso9660": (["xorriso"], make_xorriso([]), False, False),
    # Plain ISO 9660 names are cut to 8.3 (the reader reads no Rock Ridge names): no crowd of long names.
    "iso-rr": (["xorriso"], make_xorriso(["-joliet", "off", "-rockridge", "on"]), False, False, ("root", "nested")),
    "hfsplus": (["xorriso"], make_hfsplus, False, False),
    # The same volumes with their boot sector (both, for FAT32) or first superblock zeroed.
    "fat12-noboot": (["mkfs.vfat", "mcopy"], without(make_fat(12, 4 * MIB), (0, 512)), True, False),
    "fat16-noboot": (["mkfs.vfat", "mcopy"], without(make_fat(16, 32 * MIB), (0, 512)), True, False),
    "fat32-noboot": (["mkfs.vfat", "mcopy"], without(make_fat(32, 64 * MIB), (0, 512), (6 * 512, 512)), True, False),
    "ntfs-noboot": (["mkntfs", "ntfs-3g"], without(make_ntfs(), (0, 512)), True, True),
    "ext2-nosuper": (["mke2fs", "debugfs"], without(make_ext("ext2"), (1024, 1024)), True, False),
    # Both boot regions (sectors 0 to 23) gone; 4 KiB clusters chain a bitmap of two clusters.
    "exfat-4k-noboot": (["mkfs.exfat", "mount.exfat-fuse", "losetup"],
                        without(make_exfat(256 * MIB, "4K"), (0, 24 * 512)), True, True),
}


def scan(scan_image, img, kind):
    proc = run([scan_image, img, "--scan", kind, "--list"], check=False, timeout=600)
    items = []
    for line in proc.stdout.decode(errors="replace").splitlines():
        cols = line.split("\t")
        if len(cols) != 4:
            continue
        path, size, flags, sha = cols
        items.append((path, int(size), int(flags, 16), sha))
    return proc.returncode, items


def judge(items, layout, data, deleted_made, scan_kind):
    """(ok, note) for one scan's listing."""
    must_list_all = scan_kind == "browse"
    sha = {name: hashlib.sha256(d).hexdigest() for name, d in data.items()}
    live_names = {name for name in LAYOUTS[layout] if name != SCRATCH and not (deleted_made and name == DELETED)}
    seen_live = set()
    bad = []
    deleted_notes = []
    for path, size, flags, digest in items:
        # Names are matched without case: a volume of plain ISO 9660 names lists them in capitals.
        name = path.rsplit("/", 1)[-1].lower()
        if flags & 0x1 and deleted_made and name not in sha and digest == sha[DELETED]:
            deleted_notes.append(f"deleted {DELETED} listed as {path}: right")
            continue
        if name not in sha or name == SCRATCH or digest == "-":
            continue
        if flags & 0x1:
            state = "right" if digest == sha[name] and size == len(data[name]) else "other bytes"
            deleted_notes.append(f"deleted {name}: {state}")
            continue
        if name == DELETED and deleted_made:
            (deleted_notes if scan_kind == "lost" else bad).append(f"deleted {name} listed as live")
            continue
        seen_live.add(name)
        if size != len(data[name]):
            bad.append(f"{path} size {size} != {len(data[name])}")
        elif digest != sha[name]:
            bad.append(f"{path} other bytes")
    # Browse must list every live file; the other scans list what they find (the deleted-file scan of
    # NTFS and ext lists deleted files only), which is said but fails nothing.
    missing = sorted(live_names - seen_live)
    if missing and must_list_all:
        bad.append("not listed: " + ", ".join(missing[:4]) + (f" and {len(missing) - 4} more" if len(missing) > 4 else ""))
    notes = bad + sorted(set(deleted_notes))
    if missing and not must_list_all:
        notes.append(f"{len(missing)} live not listed")
    note = "; ".join(notes)
    return not bad, note


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scan-image", default=os.path.join(ROOT, "build", "asan", "bench", "scan_image"))
    ap.add_argument("--workdir")
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--layouts", default="root,nested,crowded")
    ap.add_argument("--scans", default="browse,deleted,lost")
    ap.add_argument("--keep", action="store_true", help="keep the images (in the work folder)")
    ap.add_argument("--verbose", action="store_true", help="print every listed line")
    args = ap.parse_args()
    if not os.access(args.scan_image, os.X_OK):
        sys.exit(f"no scan_image at {args.scan_image} (build the target scan_image)")
    work = args.workdir or tempfile.mkdtemp(prefix="kv_truth_")
    os.makedirs(work, exist_ok=True)
    fuse = os.access("/dev/fuse", os.R_OK | os.W_OK) and os.geteuid() == 0
    passed = failed = 0
    print(f"{'volume':<22} {'scan':<8} result  notes")
    for kind in args.kinds.split(","):
        tools, make, deletes, needs_fuse = KINDS[kind][:4]
        for layout in args.layouts.split(","):
            if len(KINDS[kind]) > 4 and layout not in KINDS[kind][4]:
                continue
            label = f"{kind}/{layout}"
            missing = [t for t in tools if not have(t)]
            if missing or (needs_fuse and not fuse):
                print(f"{label:<22} {'-':<8} skip    {'no ' + ', '.join(missing) if missing else 'no FUSE as root'}")
                continue
            data = contents(f"{kind}/{layout}")
            img = os.path.join(work, f"{kind}-{layout}.img")
            try:
                make(img, work, layout, data)
            except Exception as e:  # a tool that fails is a line of the table, not the end of the run
                print(f"{label:<22} {'-':<8} skip    image not made: {e}")
                failed += 1
                continue
            for kind_of_scan in args.scans.split(","):
                if getattr(make, "damaged", False) and kind_of_scan == "browse":
                    continue
                rc, items = scan(args.scan_image, img, kind_of_scan)
                if args.verbose:
                    for item in items:
                        print("    " + "\t".join(str(c) for c in item))
                ok, note = judge(items, layout, data, deletes, kind_of_scan)
                if rc != 0:
                    ok, note = False, f"scan_image ended with {rc}; " + note
                print(f"{label:<22} {kind_of_scan:<8} {'pass' if ok else 'FAIL':<7} {note}")
                passed += ok
                failed += not ok
            if not args.keep:
                os.unlink(img)
    if not args.keep and not args.workdir:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
