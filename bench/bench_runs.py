"""What the scan benchmarks share: timing programs in one run, best of several, with the load beside."""
import os
import subprocess
import time


def timed(argv):
    """Seconds one run of argv takes, its output discarded."""
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def load():
    return "%.1f" % os.getloadavg()[0]


def best_of(programs, runs):
    """Runs each (name, argv) of programs in turn, runs times over; prints each run with the load average
    before and after it and answers {name: best seconds}."""
    best = {}
    for _ in range(runs):
        for name, argv in programs:
            before = load()
            seconds = timed(argv)
            print("  %-10s %7.2f s  (load %s before, %s after)" % (name, seconds, before, load()))
            best[name] = min(best.get(name, seconds), seconds)
    return best


def deleted_scan_beside_fls(kind, default_size_gib, workdir, make_image, listed, fls_flags, image_note="",
                            options=()):
    """The deleted-file scan of a KIND image made by make_image(image, size_gib, files, seed, **extra), beside
    fls with fls_flags in one run, best of several; then how many of the deleted files each build lists, by
    listed(scan_image, image, deleted). options: (flag, argparse keywords) of the kind's own; their values go
    to make_image by name and, where set, into the image's name."""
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
    for flag, spec in options:
        ap.add_argument(flag, **spec)
    args = ap.parse_args()
    extra = {}
    for flag, _ in options:
        name = flag.lstrip("-").replace("-", "_")
        extra[name] = getattr(args, name)
    tag = "".join("_%s%s" % (name, value) for name, value in sorted(extra.items()) if value)
    os.makedirs(args.workdir, exist_ok=True)
    image = os.path.join(args.workdir, "%s_%dg_%d%s.img" % (kind, args.size_gib, args.files, tag))
    if os.path.exists(image) and os.path.exists(image + ".deleted.json"):
        deleted = json.load(open(image + ".deleted.json"))
    else:
        deleted = make_image(image, args.size_gib, args.files, args.seed, **extra)
    print("image %s: %d GiB, %d files, %d deleted%s" % (image, args.size_gib, args.files, len(deleted), image_note))

    fls = "fls " + fls_flags
    programs = [("scan_image", [args.scan_image, image, "--scan", "deleted"])]
    if args.baseline:
        programs.append(("baseline", [args.baseline, image, "--scan", "deleted"]))
    programs.append((fls, ["fls", fls_flags, image]))
    for name, argv in programs:
        timed(argv)  # the page cache holds what each reads from here on
    best = best_of(programs, args.runs)
    print("best of %d:" % args.runs)
    for name, _ in programs:
        print("%-10s %7.2f s  %.2f x fls" % (name, best[name], best[name] / best[fls]))
    for name, argv in programs:
        if name != fls:
            print("%s lists %d of the %d deleted files by name and size" % (name, listed(argv[0], image, deleted),
                                                                          len(deleted)))
    return 0
