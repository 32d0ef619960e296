#!/usr/bin/env python3
"""The peak memory of a save and of the deleted-file scans of large volumes, beside The Sleuth Kit, in one run.

Three images are made by the platform's tools (run as root: ntfs-3g and the exFAT FUSE driver), each on a file
whose every byte was written first, and kept in the work folder for the next run:
  - NTFS of 1 GiB with FILES_SAVE (150,000) files of 100-2,000 bytes of random bytes in folders of 1,000, written
    in a shuffled order (save_speed.py's image): `scan_image --scan browse --save DIR` beside `tsk_recover -a`;
  - NTFS of 1 GiB whose FILES_DELETED (200,000) small files in folders of 10,000 were made and then removed
    (ntfs_deleted_memory.py's image): `scan_image --scan deleted` beside `fls -rd`;
  - exFAT of 1 GiB with 4 KiB clusters and FILES_EXFAT (100,000) files of 100-2,000 bytes in folders of 1,000:
    `scan_image --scan deleted` (which lists every entry) beside `fls -r`.
Each program's peak resident size is GNU time's of that program alone (a child forked from this interpreter
would count the interpreter's pages as its own), best of RUNS, with the seconds beside it.

    bench/memory_peaks.py --scan-image build/rel/bench/scan_image [--baseline OTHER_SCAN_IMAGE] [--runs 2]
                          [--files-save 150000] [--files-deleted 200000] [--files-exfat 100000]
                          [--workdir /tmp/kv_memory_peaks] [--saved-dir /dev/shm/kv_saved]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runs import load  # noqa: E402
import ntfs_deleted_memory  # noqa: E402
import save_speed  # noqa: E402

TIME = shutil.which("time", path="/usr/bin:/bin")


def peak_of(argv):
    """(seconds, peak resident MiB) of one run of argv, its output discarded."""
    with tempfile.NamedTemporaryFile("r") as out:
        start = time.monotonic()
        code = subprocess.run([TIME, "-o", out.name, "-f", "KVPEAK %M"] + argv, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
        seconds = time.monotonic() - start
        peaks = re.findall(r"KVPEAK (\d+)", out.read())
    # A save that tells a failed file answers 1.
    if code not in (0, 1) or not peaks:
        sys.exit("%s ended with %d" % (" ".join(argv), code))
    return seconds, int(peaks[-1]) / 1024.0


def made(path, make):
    if not os.path.exists(path):
        print("making %s" % path, flush=True)
        make(path + ".part")
        os.rename(path + ".part", path)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scan-image", required=True)
    ap.add_argument("--baseline", help="another build's scan_image, measured beside it in the same run")
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--files-save", type=int, default=150000)
    ap.add_argument("--files-deleted", type=int, default=200000)
    ap.add_argument("--files-exfat", type=int, default=100000)
    ap.add_argument("--workdir", default="/tmp/kv_memory_peaks")
    ap.add_argument("--saved-dir", help="where the saves write (default: WORKDIR/saved); a tmpfs spares a disk "
                    "mounted with discard the minutes its removal of 150,000 files takes")
    args = ap.parse_args()
    if not TIME:
        sys.exit("GNU time (/usr/bin/time) is needed")
    for tool in ("fls", "tsk_recover"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    os.makedirs(args.workdir, exist_ok=True)

    def save_image(path):
        manifest = save_speed.make_image(path, "ntfs", 1, args.files_save, 100, 2000, 1000, 1)
        with open(path + ".json", "w") as f:
            json.dump(manifest, f)

    def exfat_image(path):
        save_speed.make_image(path, "exfat", 1, args.files_exfat, 100, 2000, 1000, 1, 4)

    saves = made(os.path.join(args.workdir, "ntfs_save_%d.img" % args.files_save), save_image)
    deleted = made(os.path.join(args.workdir, "ntfs_deleted_%d.img" % args.files_deleted),
                   lambda p: ntfs_deleted_memory.make_image(p, 1, args.files_deleted))
    exfat = made(os.path.join(args.workdir, "exfat_%d.img" % args.files_exfat), exfat_image)
    out = args.saved_dir or os.path.join(args.workdir, "saved")

    builds = [("scan_image", args.scan_image)] + ([("baseline", args.baseline)] if args.baseline else [])
    cases = [
        ("NTFS save of %d files" % args.files_save, saves,
         [(n, lambda d, b=b: [b, saves, "--scan", "browse", "--save", d]) for n, b in builds] +
         [("tsk_recover -a", lambda d: ["tsk_recover", "-a", saves, d])]),
        ("NTFS deleted scan of %d records" % args.files_deleted, deleted,
         [(n, lambda d, b=b: [b, deleted, "--scan", "deleted"]) for n, b in builds] +
         [("fls -rd", lambda d: ["fls", "-rd", deleted])]),
        ("exFAT deleted scan of %d entries" % args.files_exfat, exfat,
         [(n, lambda d, b=b: [b, exfat, "--scan", "deleted"]) for n, b in builds] +
         [("fls -r", lambda d: ["fls", "-r", exfat])]),
    ]
    print("load %s" % load(), flush=True)
    for title, image, programs in cases:
        subprocess.run(["cat", image], stdout=subprocess.DEVNULL, check=True)
        best = {}
        for _ in range(args.runs):
            for name, argv in programs:
                target = os.path.join(out, name.split()[0])
                shutil.rmtree(target, ignore_errors=True)
                os.makedirs(target)
                seconds, peak = peak_of(argv(target))
                was = best.get(name, (seconds, peak))
                best[name] = (min(was[0], seconds), min(was[1], peak))
        shutil.rmtree(out, ignore_errors=True)
        peer = best[programs[-1][0]][1]
        print("%s (best of %d, load %s):" % (title, args.runs, load()))
        for name, _ in programs:
            seconds, peak = best[name]
            print("  %-15s %8.1f MiB peak  %.2f x %s  %7.2f s" % (name, peak, peak / peer, programs[-1][0], seconds),
                  flush=True)


if __name__ == "__main__":
    main()
