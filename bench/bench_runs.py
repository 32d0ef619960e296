"""What the scan benchmarks share: timing programs in one run, best of several, with the load beside."""
import os
import random
import resource
import subprocess
import time


def timed(argv):
    """Seconds one run of argv takes, its output discarded."""
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def fill_image(path, size, seed=7):
    """Makes an image file of size bytes without holes: every byte written, as a used card or disk holds
    earlier data in its free space (a sparse image's holes cost its reader nothing, a real disk's free
    space costs what its used space does). The bytes are pseudo-random pieces of 4 MiB, each another."""
    rng = random.Random(seed)
    piece = bytearray(rng.randbytes(4 << 20))
    with open(path, "wb") as f:
        written = 0
        while written < size:
            # Each piece differs from the last in its first bytes, so that no two pieces are alike.
            piece[:8] = written.to_bytes(8, "little")
            n = min(len(piece), size - written)
            f.write(piece[:n] if n < len(piece) else piece)
            written += n


def _self_io():
    counts = {}
    with open("/proc/self/io") as f:
        for line in f:
            key, value = line.split(":")
            counts[key] = int(value)
    return counts


def measured(argv):
    """Runs argv once, its output discarded: (seconds, processor seconds, bytes read). Processor time is the
    user and system time of the program and what it waited for; bytes read are those its read calls took
    (page cache or disk alike: /proc's rchar, which a waited-for child adds to its parent's)."""
    io_before = _self_io()["rchar"]
    cpu_before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    cpu_after = resource.getrusage(resource.RUSAGE_CHILDREN)
    read = _self_io()["rchar"] - io_before
    cpu = (cpu_after.ru_utime - cpu_before.ru_utime) + (cpu_after.ru_stime - cpu_before.ru_stime)
    return seconds, cpu, read


def load():
    return "%.1f" % os.getloadavg()[0]


def best_of(programs, runs, figures=None):
    """Runs each (name, argv) of programs in turn, runs times over; prints each run with its processor time,
    the bytes it read and the load average before and after it, and answers {name: best seconds}. figures,
    when given, gets {name: (best seconds, least processor seconds, least bytes read)}."""
    best = {}
    for _ in range(runs):
        for name, argv in programs:
            before = load()
            seconds, cpu, read = measured(argv)
            print("  %-10s %7.2f s  %7.2f s cpu  %8.1f MB read  (load %s before, %s after)"
                  % (name, seconds, cpu, read / 1e6, before, load()))
            best[name] = min(best.get(name, seconds), seconds)
            if figures is not None:
                was = figures.get(name, (seconds, cpu, read))
                figures[name] = (min(was[0], seconds), min(was[1], cpu), min(was[2], read))
    return best


def deleted_scan_beside_fls(kind, default_size_gib, workdir, make_image, listed, fls_flags, image_note="",
                            options=(), table_note=None):
    """The deleted-file scan of a KIND image made by make_image(image, size_gib, files, seed, **extra), beside
    fls with fls_flags in one run, best of several; then how many of the deleted files each build lists, by
    listed(scan_image, image, deleted). options: (flag, argparse keywords) of the kind's own; their values go
    to make_image by name and, where set, into the image's name. table_note(image), when given, says how
    large the volume's tables are, beside the image's size (what a scan reads at most)."""
    import argparse
    import json
    ap = argparse.ArgumentParser()
    ap.add_argument("--scan-image", required=True)
    ap.add_argument("--baseline", help="another build's scan_image, measured beside it in the same run")
    ap.add_argument("--size-gib", type=int, default=default_size_gib)
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--runs", type=int, default=3, help="best of this many runs of each program")
    ap.add_argument("--workdir", default=workdir)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--content", choices=("on", "off"), default="on",
                    help="off: no search by content, as the window's deleted-file scenario starts it with the "
                         "shipped settings (both builds must know scan_image --content)")
    for flag, spec in options:
        ap.add_argument(flag, **spec)
    args = ap.parse_args()
    extra = {}
    for flag, _ in options:
        name = flag.lstrip("-").replace("-", "_")
        extra[name] = getattr(args, name)
    tag = "".join("_%s%s" % (name, value) for name, value in sorted(extra.items())
                  if value and value != ap.get_default(name))
    os.makedirs(args.workdir, exist_ok=True)
    # "filled": made without holes (images of the earlier, sparse kind are not taken for these).
    image = os.path.join(args.workdir, "%s_%dg_%d%s_filled.img" % (kind, args.size_gib, args.files, tag))
    if os.path.exists(image) and os.path.exists(image + ".deleted.json"):
        deleted = json.load(open(image + ".deleted.json"))
    else:
        deleted = make_image(image, args.size_gib, args.files, args.seed, **extra)
    print("image %s: %d GiB, %d files, %d deleted%s" % (image, args.size_gib, args.files, len(deleted), image_note))

    fls = "fls " + fls_flags
    content = [] if args.content == "on" else ["--content", "off"]
    programs = [("scan_image", [args.scan_image, image, "--scan", "deleted"] + content)]
    if args.baseline:
        programs.append(("baseline", [args.baseline, image, "--scan", "deleted"] + content))
    programs.append((fls, ["fls", fls_flags, image]))
    for name, argv in programs:
        timed(argv)  # the page cache holds what each reads from here on
    figures = {}
    best_of(programs, args.runs, figures)
    size = os.path.getsize(image)
    print("best of %d (the image: %.1f MB%s):" % (args.runs, size / 1e6, table_note(image) if table_note else ""))
    f_sec, f_cpu, f_read = figures[fls]
    for name, _ in programs:
        sec, cpu, read = figures[name]
        print("%-10s %7.2f s %.2f x fls  %7.2f s cpu %.2f x fls  %8.1f MB read %.2f x the image"
              % (name, sec, sec / f_sec, cpu, cpu / max(f_cpu, 1e-3), read / 1e6, read / size))
    for name, argv in programs:
        if name != fls:
            print("%s lists %d of the %d deleted files by name and size" % (name, listed(argv[0], image, deleted),
                                                                          len(deleted)))
    return 0
