#!/usr/bin/env python3
"""Browse and save every file of a volume of many small files, beside tsk_recover -a, in one run.

An NTFS or exFAT image of SIZE GiB is made on a file whose every byte was written first (earlier data in the
free space, as a used disk holds: no holes) by mkntfs or mkfs.exfat and filled through the volume's FUSE driver
(ntfs-3g on the file; the exFAT driver through a loop device: run as root) with FILES files of LOW-HIGH bytes of
random bytes in folders of PER_FOLDER. The files are written in a shuffled order of their names, as a copy from
a folder whose listing is not sorted writes them (a listing's order is then not the order of the records or of
the data on the disk). The image and its manifest (each file's SHA-256) are kept in the work folder for the next
run.

Then, with the page cache warm, each run times `scan_image IMAGE --scan browse --save DIR` and `tsk_recover -a
IMAGE DIR` (live files only): seconds, processor seconds (user and system), the bytes the program's reads took
(its rchar) beside the image's size and the files' bytes, and the peak resident size. After the runs the saved
files of each program are checked against the manifest.

    bench/save_speed.py --scan-image build/release/bench/scan_image [--baseline OTHER] [--kind ntfs|exfat]
                        [--size-gib 1] [--files 20000] [--file-bytes 2000-4000] [--per-folder 1000]
                        [--cluster-kib 0] [--runs 3]
                        [--workdir /tmp/kv_save_speed]
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runs import fill_image, load  # noqa: E402

TIME = shutil.which("time", path="/usr/bin:/bin")


def _mount_ntfs(image, mnt):
    driver = subprocess.Popen(["ntfs-3g", "-o", "no_detach", image, mnt])
    for _ in range(400):
        if os.path.ismount(mnt):
            break
        time.sleep(0.05)

    def done():
        subprocess.run(["umount", mnt], check=True)
        driver.wait()
    return done


def _mount_exfat(image, mnt):
    loop = subprocess.run(["losetup", "-f", "--show", image], check=True, capture_output=True,
                          text=True).stdout.strip()
    subprocess.run(["mount.exfat-fuse", loop, mnt], check=True, stdout=subprocess.DEVNULL)

    def done():
        subprocess.run(["umount", mnt], check=True)
        # The driver writes the last of the volume after umount returns.
        time.sleep(1)
        subprocess.run(["losetup", "-d", loop], check=True)
    return done


def make_image(image, kind, size_gib, files, low, high, per_folder, seed, cluster_kib=0):
    """Answers the manifest: every file's path below the root with its SHA-256."""
    tools = {"ntfs": ("mkntfs", "ntfs-3g"), "exfat": ("mkfs.exfat", "mount.exfat-fuse", "losetup")}[kind]
    for tool in tools:
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    if os.getuid() != 0 or not os.access("/dev/fuse", os.R_OK | os.W_OK):
        sys.exit("the FUSE drivers need root and /dev/fuse")
    fill_image(image, size_gib << 30, seed)
    if kind == "ntfs":
        cluster = ["-c", str(cluster_kib << 10)] if cluster_kib else []
        subprocess.run(["mkntfs", "-F", "-Q", "-q", "-L", "MANY"] + cluster + [image], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        cluster = ["-c", "%dK" % cluster_kib] if cluster_kib else []
        subprocess.run(["mkfs.exfat", "-L", "MANY"] + cluster + [image], check=True, stdout=subprocess.DEVNULL)
    rng = random.Random(seed)
    names = ["d%03d/file_%06d.dat" % (i // per_folder, i) for i in range(files)]
    order = list(range(files))
    rng.shuffle(order)
    manifest = {}
    mnt = tempfile.mkdtemp(prefix="kv_save_mnt_")
    try:
        finish = (_mount_ntfs if kind == "ntfs" else _mount_exfat)(image, mnt)
        try:
            for k in range((files + per_folder - 1) // per_folder):
                os.mkdir(os.path.join(mnt, "d%03d" % k))
            for i in order:
                data = rng.randbytes(rng.randint(low, high))
                with open(os.path.join(mnt, names[i]), "wb") as f:
                    f.write(data)
                manifest[names[i]] = hashlib.sha256(data).hexdigest()
        finally:
            finish()
    finally:
        os.rmdir(mnt)
    return manifest


def measured(argv):
    """(seconds, processor seconds, bytes read, peak resident MiB) of one run of argv."""
    def rchar():
        with open("/proc/self/io") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
    before = rchar()
    start = time.monotonic()
    # The peak is GNU time's of the program alone: a child forked from this interpreter counts the
    # interpreter's pages as its own peak (104.7 MiB for a tsk_recover of 18 MiB).
    with tempfile.NamedTemporaryFile("r") as peak_file:
        wrapped = [TIME, "-o", peak_file.name, "-f", "KVPEAK %M"] + argv if TIME else argv
        proc = subprocess.Popen(wrapped, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - start
        peaks = re.findall(r"KVPEAK (\d+)", peak_file.read())
    proc.returncode = os.waitstatus_to_exitcode(status)
    # A save that tells a failed file answers 1; the check of the saved files below says whether they are exact.
    if proc.returncode not in (0, 1):
        sys.exit("%s ended with %d" % (argv[0], proc.returncode))
    peak = int(peaks[-1]) / 1024.0 if peaks else float("nan")
    return seconds, usage.ru_utime + usage.ru_stime, rchar() - before, peak


def check_saved(folder, manifest):
    """How many files of the manifest were saved below folder with their bytes: each is found by its folder
    and its name, wherever the program put the volume's root."""
    by_tail = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            tail = os.path.join(os.path.basename(top), name)
            by_tail[tail] = path
    exact = 0
    for key, digest in manifest.items():
        path = by_tail.get(key)
        if path:
            with open(path, "rb") as f:
                exact += hashlib.sha256(f.read()).hexdigest() == digest
    return exact


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scan-image", required=True)
    ap.add_argument("--baseline", help="another build's scan_image, measured beside it in the same run")
    ap.add_argument("--kind", choices=("ntfs", "exfat"), default="ntfs")
    ap.add_argument("--size-gib", type=int, default=1)
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--file-bytes", default="2000-4000")
    ap.add_argument("--per-folder", type=int, default=1000)
    ap.add_argument("--cluster-kib", type=int, default=0, help="the volume's cluster size (0: the tool's default)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--workdir", default="/tmp/kv_save_speed")
    ap.add_argument("--keep-saved", action="store_true", help="keep the last run's saved folders")
    args = ap.parse_args()
    low, high = (int(x) for x in args.file_bytes.split("-"))
    if not shutil.which("tsk_recover"):
        sys.exit("tsk_recover is needed")
    os.makedirs(args.workdir, exist_ok=True)
    image = os.path.join(args.workdir, "%s_%dg_%d_%d-%d_%d%s_filled.img"
                         % (args.kind, args.size_gib, args.files, low, high, args.per_folder,
                            "_c%dk" % args.cluster_kib if args.cluster_kib else ""))
    if not (os.path.exists(image) and os.path.exists(image + ".json")):
        print("making %s" % image, flush=True)
        manifest = make_image(image + ".part", args.kind, args.size_gib, args.files, low, high, args.per_folder,
                              args.seed, args.cluster_kib)
        os.rename(image + ".part", image)
        with open(image + ".json", "w") as f:
            json.dump(manifest, f)
    with open(image + ".json") as f:
        manifest = json.load(f)
    subprocess.run(["cat", image], stdout=subprocess.DEVNULL, check=True)
    size = os.path.getsize(image)
    out = os.path.join(args.workdir, "saved")
    programs = [("scan_image", lambda d: [args.scan_image, image, "--scan", "browse", "--save", d])]
    if args.baseline:
        programs.append(("baseline", lambda d: [args.baseline, image, "--scan", "browse", "--save", d]))
    programs.append(("tsk_recover", lambda d: ["tsk_recover", "-a", image, d]))
    print("image %s: %.1f MB, %d files of %d-%d bytes in folders of %d; load %s"
          % (image, size / 1e6, len(manifest), low, high, args.per_folder, load()), flush=True)
    best = {}
    for run in range(args.runs):
        for name, argv in programs:
            target = os.path.join(out, name)
            shutil.rmtree(target, ignore_errors=True)
            os.makedirs(target)
            before = load()
            sec, cpu, read, peak = measured(argv(target))
            print("  %-11s %7.2f s  %7.2f s cpu  %9.1f MB read  %7.1f MiB peak  (load %s before, %s after)"
                  % (name, sec, cpu, read / 1e6, peak, before, load()), flush=True)
            was = best.get(name, (sec, cpu, read, peak))
            best[name] = (min(was[0], sec), min(was[1], cpu), min(was[2], read), min(was[3], peak))
    saved_bytes = 0
    for top, _, names in os.walk(os.path.join(out, "tsk_recover")):
        saved_bytes += sum(os.path.getsize(os.path.join(top, n)) for n in names)
    tsk = best["tsk_recover"]
    print("best of %d (the image %.1f MB, the files %.1f MB):" % (args.runs, size / 1e6, saved_bytes / 1e6))
    for name, _ in programs:
        sec, cpu, read, peak = best[name]
        exact = check_saved(os.path.join(out, name), manifest)
        print("%-11s %7.2f s  %7.2f s cpu %.2f x tsk  %9.1f MB read %.2f x tsk %.2f x the image  %7.1f MiB peak  "
              "%d of %d files exact" % (name, sec, cpu, cpu / max(tsk[1], 1e-3), read / 1e6, read / max(tsk[2], 1),
                                        read / size, peak, exact, len(manifest)))
    if not args.keep_saved:
        shutil.rmtree(out, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
