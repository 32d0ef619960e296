#!/usr/bin/env python3
"""The lost-file scan of a camera card full of real files, as a user starts it, beside cat and photorec.

A card image of SIZE MiB (2 GiB by default) is made at run time from files of real tools: JPEG photos of
2400 x 1600 pixels by ImageMagick, PDFs each holding such a photo (written by the tests' own writer,
tests/support/kindfiles.py, through Pillow), MP3 songs of about 4.8 MB by ffmpeg's libmp3lame and H.264
MP4 movies of about 12 MB by ffmpeg's libx264, in the mix 240 : 238 : 112 : 44, back to back at 4 KiB
boundaries (the rest of each last cluster zeros), until the card is full. The files are kept in the work
folder for the next run.

Then, with the page cache warm and in one run: cat of the image, `scan_image IMAGE --scan lost` (and a
baseline build's, when given), and photorec with its default file types (or every type, with
--photorec-everything); MB/s over the whole image, the ratios, the processor time (user and system, of
the program and every process it waited for) and the load average before and after. Every carved file
is compared with the originals by SHA-256 (an exact file is one listed at its original's start with its
bytes and no doubt).

    bench/photo_card_speed.py --scan-image build/release/bench/scan_image [--baseline OTHER_SCAN_IMAGE]
                              [--size-mib 2048] [--runs 1] [--workdir /tmp/kv_photo_card] [--jobs 4]
                              [--no-photorec] [--photorec-everything] [--mix 240,238,112,44]
                              [--taskset CPUS] [--free-space PERCENT]

With --free-space PERCENT the card is mostly free space instead: pseudo-random bytes throughout, none
repeated (no holes, as a used card's free space), the files (the mix, by default 1993 JPEG photos to 50 MP4 movies; 60
photos and 8 movies, repeated) at random 4 KiB places among them until they take the rest of the card. Beside each scan's processor time
it prints the bytes the scan read, as a multiple of the card.

Exit status 0 when every planted file is carved exact.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_runs import load, measured, timed  # noqa: E402
from carving_check import imagemagick  # noqa: E402

KINDFILES = os.path.join(HERE, "..", "tests", "support", "kindfiles.py")
CLUSTER = 4096
SECTOR = 512
KINDS = ("jpg", "pdf", "mp3", "mp4")
# Per kind: the folder and extension the carving files it under.
CARVED = {"jpg": ("image/jpeg", "jpg"), "pdf": ("document/pdf", "pdf"), "mp3": ("audio/mp3", "mp3"),
          "mp4": ("video/mp4", "mp4")}
# Distinct songs and movies: the card repeats them (their bytes take most of the card, making more adds
# only minutes to the first run).
SONGS = 16
MOVIES = 8
# Distinct photos of a card of free space, which repeats them.
PHOTOS = 60


def python_with_pillow():
    for candidate in ("/usr/bin/python3", sys.executable, "python3"):
        if subprocess.run([candidate, "-c", "import PIL"], capture_output=True).returncode == 0:
            return candidate
    sys.exit("python3 with Pillow is needed")


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_files(workdir, counts, jobs):
    """Makes what the card needs in workdir/files (kept between runs); answers {kind: [paths]}."""
    files = os.path.join(workdir, "files")
    os.makedirs(files, exist_ok=True)
    convert = imagemagick()
    if not convert:
        sys.exit("ImageMagick is needed")
    python = python_with_pillow()
    pictures = counts["jpg"] + counts["pdf"]
    tasks = []
    bases = [os.path.join(files, "base%d.mpc" % i) for i in range(6)]
    for i, base in enumerate(bases):
        if not os.path.exists(base):
            tasks.append([convert, "-seed", str(100 + i), "-size", "3200x2200", "plasma:fractal", base])
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(run, tasks))
    rng = random.Random(7)
    tasks = []
    out = {k: [] for k in KINDS}
    for i in range(pictures):
        path = os.path.join(files, "photo%04d.jpg" % i)
        x, y = rng.randrange(800), rng.randrange(600)
        flip = ["-flop"] if i % 2 else []
        look = ["-modulate", "%d,%d,%d" % (rng.randint(85, 115), rng.randint(70, 130), rng.randint(0, 200))]
        noise = ["-attenuate", "%.2f" % rng.uniform(0.2, 0.6), "+noise", "Gaussian"]
        argv = [convert, bases[i % len(bases)], "-crop", "2400x1600+%d+%d" % (x, y), "+repage"] + flip + look + \
            noise + ["-quality", str(rng.randint(88, 95)), path]
        (out["jpg"] if i < counts["jpg"] else out["pdf"]).append(path)
        if not os.path.exists(path):
            tasks.append(argv)
    for i in range(SONGS):
        path = os.path.join(files, "song%02d.mp3" % i)
        out["mp3"].append(path)
        if not os.path.exists(path):
            source = "sine=frequency=%d:duration=300,volume=0.5[a];anoisesrc=d=300:c=pink:a=0.1:seed=%d[b];" \
                     "[a][b]amix=inputs=2" % (220 + 37 * i, i + 1)
            tasks.append(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-filter_complex", source, "-ac", "2",
                          "-c:a", "libmp3lame", "-b:a", "128k", path])
    for i in range(MOVIES):
        path = os.path.join(files, "movie%02d.mp4" % i)
        out["mp4"].append(path)
        if not os.path.exists(path):
            tasks.append(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=duration=30:size=1280x720:rate=25", "-vf", "noise=alls=%d:allf=t" % (8 + i),
                          "-c:v", "libx264", "-preset", "veryfast", "-b:v", "3200k", "-pix_fmt", "yuv420p", path])
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(run, tasks))
    # Each PDF holds its own photo, through the writer the tests use.
    specs = []
    for jpg in out["pdf"]:
        pdf = jpg[:-4] + ".pdf"
        if not os.path.exists(pdf):
            specs.append(os.path.basename(pdf) + "=" + os.path.basename(jpg))
    for i in range(0, len(specs), 20):
        subprocess.run([python, KINDFILES, files, "1"] + specs[i:i + 20], check=True, cwd=files)
    out["pdf"] = [jpg[:-4] + ".pdf" for jpg in out["pdf"]]
    return out


def lay_out(image, size, files, counts):
    """Writes the card: the kinds in the mix's proportions, shuffled, at cluster boundaries, until full.
    Answers the manifest: one entry per file (kind, offset, size, sha256)."""
    rng = random.Random(11)
    order = [k for k in KINDS for _ in range(counts[k])]
    rng.shuffle(order)
    next_of = {k: 0 for k in KINDS}
    manifest = []
    pos = 0
    with open(image, "wb") as out:
        out.truncate(size)
        stalled = 0
        i = 0
        while stalled < len(KINDS):
            kind = order[i % len(order)]
            i += 1
            path = files[kind][next_of[kind] % len(files[kind])]
            data = open(path, "rb").read()
            if pos + len(data) > size:
                stalled += 1
                continue
            stalled = 0
            next_of[kind] += 1
            out.seek(pos)
            out.write(data)
            manifest.append({"kind": kind, "offset": pos, "size": len(data),
                             "sha256": hashlib.sha256(data).hexdigest()})
            pos += (len(data) + CLUSTER - 1) // CLUSTER * CLUSTER
    with open(image + ".manifest.json", "w") as f:
        json.dump(manifest, f)
    return manifest


def lay_out_free(image, size, files, counts, free_percent):
    """Writes a card of pseudo-random bytes with the files of the mix at random cluster places, until they
    take (100 - free_percent) % of it. Answers the manifest, as lay_out does."""
    rng = random.Random(13)
    order = [k for k in KINDS for _ in range(counts[k])]
    rng.shuffle(order)
    next_of = {k: 0 for k in KINDS}
    chosen = []
    budget = size * (100 - free_percent) // 100
    total = 0
    for i in range(len(order) * 1000):
        kind = order[i % len(order)]
        path = files[kind][next_of[kind] % len(files[kind])]
        clusters = (os.path.getsize(path) + CLUSTER - 1) // CLUSTER
        if total + clusters * CLUSTER > budget:
            break
        next_of[kind] += 1
        chosen.append((kind, path, clusters))
        total += clusters * CLUSTER
    # The free clusters, shared out at random before, between and after the files.
    free = size // CLUSTER - total // CLUSTER
    cuts = sorted(rng.randrange(free + 1) for _ in chosen)
    # Random bytes throughout, none repeated: what begins like a file by chance does so as often as on a
    # card's free space.
    with open(image, "wb") as out:
        for _ in range(0, size, 4 << 20):
            out.write(rng.randbytes(4 << 20))
        out.truncate(size)
    manifest = []
    with open(image, "r+b") as out:
        cluster = 0
        previous = 0
        for (kind, path, clusters), cut in zip(chosen, cuts):
            cluster += cut - previous
            previous = cut
            data = open(path, "rb").read()
            out.seek(cluster * CLUSTER)
            out.write(data)
            manifest.append({"kind": kind, "offset": cluster * CLUSTER, "size": len(data),
                             "sha256": hashlib.sha256(data).hexdigest()})
            cluster += clusters
    with open(image + ".manifest.json", "w") as f:
        json.dump(manifest, f)
    return manifest


def listing(scan_image, image):
    """The lost-file scan's items: {offset: (mime folder, name, size, flags, sha256)}."""
    proc = subprocess.run([scan_image, image, "--scan", "lost", "--list"], capture_output=True, text=True,
                          check=True)
    items = {}
    for line in proc.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) != 4 or parts[3] == "-":
            continue
        path, size, flags, sha = parts
        segs = path.split("/")
        block = re.match(r"(\d+)", segs[-1])
        if block:
            items[int(block.group(1)) * SECTOR] = ("/".join(segs[-3:-1]), segs[-1], int(size), int(flags, 16), sha)
    return items


def compare(manifest, items):
    """Per kind: planted, exact; and the items that are no planted file's."""
    report = {k: [0, 0] for k in KINDS}
    planted = set()
    for e in manifest:
        report[e["kind"]][0] += 1
        planted.add(e["offset"])
        it = items.get(e["offset"])
        mime, ext = CARVED[e["kind"]]
        # Item flags: 0x1 deleted, 0x4000 contiguous; a doubt adds its own.
        if it and it[0] == mime and it[1] == "%d.%s" % (e["offset"] // SECTOR, ext) and it[2] == e["size"] and \
                it[4] == e["sha256"] and it[3] & ~0x4001 == 0:
            report[e["kind"]][1] += 1
    extra = [(o, it) for o, it in sorted(items.items()) if o not in planted]
    return report, extra


def timed_cpu(argv):
    """Seconds one run of argv takes, the processor time (user, system) of it and the processes it waited
    for, and the bytes their read calls took."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    _, _, read = measured(argv)
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return seconds, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime, read


def run_once(name, argv, size):
    """One run of argv, printed with its processor time, the bytes it read (as a multiple of size) and the
    load average before and after it; answers (seconds, user + system, user, system, bytes read)."""
    before = load()
    seconds, user, system, read = timed_cpu(argv)
    print("  %-10s %7.2f s  cpu %6.2f s (user %6.2f, sys %5.2f)  read %.2f x the card  (load %s before, %s after)"
          % (name, seconds, user + system, user, system, read / size, before, load()))
    return seconds, user + system, user, system, read


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scan-image", required=True)
    ap.add_argument("--baseline", help="another build's scan_image, measured beside it in the same run")
    ap.add_argument("--size-mib", type=int, default=2048)
    ap.add_argument("--runs", type=int, default=1, help="best of this many runs of each program")
    ap.add_argument("--workdir", default="/tmp/kv_photo_card")
    ap.add_argument("--jobs", type=int, default=4, help="tools run at once while the files are made")
    ap.add_argument("--mix", default="240,238,112,44", help="JPEG, PDF, MP3 and MP4 files in this proportion")
    ap.add_argument("--no-photorec", action="store_true")
    ap.add_argument("--photorec-everything", action="store_true", help="photorec with every file type on")
    ap.add_argument("--taskset", help="run the scans pinned to these processors (taskset -c)")
    ap.add_argument("--free-space", type=int, metavar="PERCENT",
                    help="a card of this much free space (random bytes), the files at random places in it")
    args = ap.parse_args()
    if args.free_space is not None and ap.get_default("mix") == args.mix:
        args.mix = "1993,0,0,50"
    counts = dict(zip(KINDS, (int(n) for n in args.mix.split(","))))
    os.makedirs(args.workdir, exist_ok=True)
    size = args.size_mib << 20
    free = "" if args.free_space is None else "_free%d" % args.free_space
    image = os.path.join(args.workdir, "card_%dm_%s%s.img" % (args.size_mib, args.mix.replace(",", "-"), free))
    if os.path.exists(image) and os.path.exists(image + ".manifest.json"):
        manifest = json.load(open(image + ".manifest.json"))
    elif args.free_space is not None:
        # The photos of the camera card's mix, repeated: the card holds few of them.
        made = {"jpg": PHOTOS, "pdf": 0, "mp3": 0, "mp4": MOVIES}
        manifest = lay_out_free(image, size, make_files(args.workdir, made, args.jobs), counts, args.free_space)
    else:
        manifest = lay_out(image, size, make_files(args.workdir, counts, args.jobs), counts)
    kinds = {k: sum(1 for e in manifest if e["kind"] == k) for k in KINDS}
    print("card %s: %d files (%s), %.0f MB of them" % (image, len(manifest),
                                                        ", ".join("%d %s" % (kinds[k], k) for k in KINDS),
                                                        sum(e["size"] for e in manifest) / 1e6))

    status = 0
    for name, program in [("scan_image", args.scan_image)] + ([("baseline", args.baseline)] if args.baseline else []):
        report, extra = compare(manifest, listing(program, image))
        exact = sum(r[1] for r in report.values())
        print("%s: %d/%d exact (%s), %d other items" % (
            name, exact, len(manifest), ", ".join("%s %d/%d" % (k, report[k][1], report[k][0]) for k in KINDS),
            len(extra)))
        for offset, it in extra[:10]:
            print("  other item at %d: %s" % (offset, it))
        # Random bytes may begin as a file does by chance: on a card of free space those are reported only.
        if name == "scan_image" and (exact != len(manifest) or (extra and args.free_space is None)):
            status = 1

    pin = ["taskset", "-c", args.taskset] if args.taskset else []
    programs = [("cat", ["sh", "-c", 'cat "$0" > /dev/null', image]),
                ("scan_image", pin + [args.scan_image, image, "--scan", "lost"])]
    if args.baseline:
        programs.append(("baseline", pin + [args.baseline, image, "--scan", "lost"]))
    photorec_dir = None
    if not args.no_photorec and shutil.which("photorec"):
        photorec_dir = tempfile.mkdtemp(prefix="kv_photorec_", dir=args.workdir)
        types = "fileopt,everything,enable," if args.photorec_everything else ""
        # Its output is removed before each run, outside the timed command.
        programs.append(("photorec", pin + ["photorec", "/d", os.path.join(photorec_dir, "r"), "/cmd", image,
                                            "partition_none," + types + "search"]))
    timed(programs[0][1])  # the page cache holds the image from here on
    mb = size / 1e6
    if photorec_dir:
        # photorec numbers its output folders on from those it finds: each run starts from none.
        def clear():
            for d in os.listdir(photorec_dir):
                shutil.rmtree(os.path.join(photorec_dir, d), ignore_errors=True)
    best = {}
    for _ in range(args.runs):
        for name, argv in programs:
            if name == "photorec":
                clear()
            best_run = run_once(name, argv, size)
            b = best.get(name)
            wall = min(b[0], best_run[0]) if b else best_run[0]
            cpu = best_run[1:] if not b or best_run[1] < b[1] else b[1:]
            best[name] = (wall,) + cpu
    print("MB/s over the whole card (best of %d), and processor time per card (least of %d):" % (args.runs, args.runs))
    for name, _ in programs:
        wall, cpu, user, system, read = best[name]
        line = "%-10s %8.1f MB/s  %.3f x cat" % (name, mb / wall, best["cat"][0] / wall)
        if "photorec" in best and name != "photorec":
            line += "  %.2f x photorec" % (best["photorec"][0] / wall)
        line += "   cpu %6.2f s (user %.2f, sys %.2f)" % (cpu, user, system)
        if "photorec" in best and name != "photorec":
            line += "  %.2f x photorec's" % (cpu / best["photorec"][1])
        line += "  read %.2f x the card" % (read / size)
        print(line)
    if photorec_dir:
        found = sum(len(names) for _, _, names in os.walk(photorec_dir))
        print("photorec wrote %d files" % found)
        shutil.rmtree(photorec_dir, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
