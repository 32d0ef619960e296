#!/usr/bin/env python3
"""Scan speed by cluster size: volumes of one size made at run time by the platforms' own tools, with
every cluster size the file systems allow, each scanned (lost files, deleted files, lost volumes) by
`scan_image` beside `cat` of the same image and beside the same scan of the 4 KiB-cluster volume of its
kind. A scanner that asks for windows of a cluster (exFAT, FAT, ext, HFS) or of two (NTFS) must not make
the scan slower as the clusters grow: every line says its scan's MB/s, the ratio to the 4 KiB figure
(at least 0.5 is the aim) and the ratio to cat, and each volume's line ends with the largest peak
resident memory of its scans.

    bench/cluster_speed.py [--scan-image build/release/bench/scan_image] [--workdir /tmp/kv_cluster_speed]
                           [--size-mib 1024] [--runs 2] [--kinds exfat,ntfs,fat,ext,hfs]
                           [--scans lost,deleted,lostvolumes] [--clusters 4K,2M] [--timeout S] [--keep]

The images are made as a new user would make them on a used card or disk, whose free space holds earlier
data (no holes: a hole costs a reader nothing where a real disk's free space costs what its used space does):
every byte of SIZE written first, then `mkfs.exfat -c N`,
`mkntfs -F -Q -c N`, `mkfs.vfat -s N` (with `-F 32` where the FAT type it chooses cannot have that many
clusters), `mke2fs -b N` or `hformat` (HFS chooses its allocation block from the size: 16 KiB for
1 GiB), with nothing copied in, one at a time, and removed after their runs unless --keep. NTFS with 2 MiB
clusters needs 1 GiB at least (mkntfs refuses a smaller $LogFile). Each figure is the best of --runs
runs with the page cache warm; the load average is printed before the first volume and after the last.
With --timeout a scan still running after S seconds is stopped and its cell says so (for builds whose
scans of large clusters take many minutes). On a shared machine a figure varies by up to half from run
to run; `perf stat -e task-clock` of two scans tells CPU time apart from waiting.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runs import fill_image  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
KIB = 1024
MIB = 1024 * KIB


def size_text(n):
    return f"{n // MIB}M" if n >= MIB and n % MIB == 0 else f"{n // KIB}K"


def parse_size(text):
    m = re.fullmatch(r"(\d+)([KM]?)", text.strip().upper())
    if not m:
        raise ValueError(text)
    return int(m.group(1)) * {"": 1, "K": KIB, "M": MIB}[m.group(2)]


# Per kind: the tool, the cluster sizes the file system allows (the first is the reference, 4 KiB),
# and the command that formats a file with one of them.
KINDS = {
    "exfat": ("mkfs.exfat", [4 * KIB, 64 * KIB, 128 * KIB, 256 * KIB, 512 * KIB, MIB, 2 * MIB, 4 * MIB, 8 * MIB,
                             16 * MIB, 32 * MIB],
              lambda path, c: ["mkfs.exfat", "-c", size_text(c), path]),
    "ntfs": ("mkntfs", [4 * KIB, 64 * KIB, 256 * KIB, 512 * KIB, MIB, 2 * MIB],
             lambda path, c: ["mkntfs", "-F", "-Q", "-q", "-c", str(c), path]),
    # The FAT type mkfs.vfat chooses, or FAT32 where that one cannot have the cluster count.
    "fat": ("mkfs.vfat", [4 * KIB, 16 * KIB, 32 * KIB, 64 * KIB],
            lambda path, c: [["mkfs.vfat", "-s", str(c // 512), path],
                             ["mkfs.vfat", "-F", "32", "-s", str(c // 512), path]]),
    "ext": ("mke2fs", [4 * KIB, KIB, 16 * KIB, 64 * KIB],
            lambda path, c: ["mke2fs", "-q", "-F", "-t", "ext2", "-b", str(c), path]),
    # hformat has no cluster switch: one volume, whose allocation block follows from its size.
    "hfs": ("hformat", [0], lambda path, c: ["hformat", "-l", "bench", path]),
}


def run(argv):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def make_image(kind, cluster, path, size):
    if os.path.exists(path):
        os.unlink(path)
    fill_image(path, size)
    commands = KINDS[kind][2](path, cluster)
    for command in commands if isinstance(commands[0], list) else [commands]:
        proc = run(command)
        if proc.returncode == 0:
            break
    if proc.returncode != 0:
        os.unlink(path)
        tail = (proc.stderr or proc.stdout).decode(errors="replace").strip().splitlines()
        return tail[-1] if tail else f"exit {proc.returncode}"
    return None


TIME = shutil.which("time", path="/usr/bin:/bin")


def seconds_of(argv, discard=True, timeout=None):
    t0 = time.monotonic()
    proc = subprocess.run(argv, stdout=subprocess.DEVNULL if discard else subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=timeout)
    elapsed = time.monotonic() - t0
    if proc.returncode != 0:
        raise subprocess.CalledProcessError(proc.returncode, argv)
    return elapsed, (proc.stdout or b"").decode(errors="replace")


def peak_mib(argv, timeout=None):
    """Peak resident MiB of one run (GNU time; None without it)."""
    if not TIME:
        return None
    proc = subprocess.run([TIME, "-f", "KVPEAK %M"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=timeout)
    peak = re.findall(rb"KVPEAK (\d+)", proc.stderr)
    return int(peak[-1]) / 1024.0 if peak else None


def scan(scan_image, image, kind, runs, timeout=None):
    """(seconds of the whole run, seconds of doScan alone, mounted) at their best of runs; None when a
    run did not end within timeout seconds."""
    best = None
    for _ in range(runs):
        try:
            whole, out = seconds_of([scan_image, image, "--scan", kind], discard=False, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        m = re.search(r"bytes=(\d+) seconds=([\d.]+)", out)
        inner = float(m.group(2)) if m else whole
        mounted = re.search(r"^mounted=1$", out, re.M) is not None
        if best is None or inner < best[1]:
            best = (whole, inner, mounted)
    return best + (peak_mib([scan_image, image, "--scan", kind], timeout),)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scan-image", default=os.path.join(HERE, "..", "build", "release", "bench", "scan_image"))
    ap.add_argument("--workdir", default="/tmp/kv_cluster_speed")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--kinds", default="exfat,ntfs,fat,ext,hfs")
    ap.add_argument("--scans", default="lost,deleted,lostvolumes")
    ap.add_argument("--clusters", default="", help="only these sizes (and each kind's 4K reference)")
    ap.add_argument("--timeout", type=float, default=None, help="seconds a scan may take")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    if not os.access(args.scan_image, os.X_OK):
        sys.exit(f"no scan_image at {args.scan_image}")
    os.makedirs(args.workdir, exist_ok=True)
    size = args.size_mib * MIB
    scans = [s for s in args.scans.split(",") if s]
    only = {parse_size(c) for c in args.clusters.split(",") if c}
    worst = None

    print(f"{args.size_mib} MiB volumes, best of {args.runs}; load average before: "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"{'volume':16s} {'cat MB/s':>9s}  " + "  ".join(f"{s + ' MB/s':>16s} {'x 4K':>5s} {'x cat':>5s}"
                                                        for s in scans) + "  peak MiB")
    for kind in [k for k in args.kinds.split(",") if k]:
        tool, clusters, _ = KINDS[kind]
        if not shutil.which(tool):
            print(f"{kind}: {tool} missing, skipped")
            continue
        reference = {}
        for cluster in clusters:
            if only and cluster not in only and cluster != clusters[0]:
                continue
            name = f"{kind}-{size_text(cluster) if cluster else 'auto'}"
            image = os.path.join(args.workdir, name + ".img")
            refused = make_image(kind, cluster, image, size)
            if refused:
                print(f"{name:16s} not made: {refused}")
                continue
            try:
                seconds_of(["cat", image])  # page cache warm
                cat_s = min(seconds_of(["cat", image])[0] for _ in range(args.runs))
                cat = size / 1e6 / cat_s
                cells = []
                peaks = []
                for s in scans:
                    result = scan(args.scan_image, image, s, args.runs, args.timeout)
                    if result is None:
                        cells.append(f"{'> ' + str(int(args.timeout)) + ' s':>16s} {'':5s} {'':5s}")
                        if cluster != clusters[0] and (worst is None or 0.0 < worst[0]):
                            worst = (0.0, name, s)
                        continue
                    _, inner, mounted, peak = result
                    if peak is not None:
                        peaks.append(peak)
                    mbs = size / 1e6 / inner
                    if cluster == clusters[0]:
                        reference[s] = mbs
                    ratio = mbs / reference[s] if s in reference else float("nan")
                    if cluster != clusters[0] and (worst is None or ratio < worst[0]):
                        worst = (ratio, name, s)
                    cells.append(f"{mbs:16.1f} {ratio:5.2f} {mbs / cat:5.2f}" + ("" if mounted else "*"))
                memory = f"  {max(peaks):6.1f}" if peaks else ""
                print(f"{name:16s} {cat:9.1f}  " + "  ".join(cells) + memory, flush=True)
            finally:
                if not args.keep and os.path.exists(image):
                    os.unlink(image)
    print("* the volume did not mount (the scan ran over the raw disk)")
    if worst:
        at = "did not end in time" if worst[0] == 0.0 else f"at {worst[0]:.2f} x"
        print(f"slowest against its kind's 4K volume: {worst[1]} {worst[2]} {at}")
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
