#!/usr/bin/env python3
"""The deleted-file scan of a camera's media card, as a user starts it, beside photorec and fls.

A FAT32 (mkfs.fat -F 32) or exFAT (mkfs.exfat) card of SIZE GiB (16 by default) is made at run time as a camera
or phone leaves it: every byte of the image is first written with earlier data (pseudo-random bytes, none
repeated, and older photos and movies at random 4 KiB places among them: free space that held older files,
no holes), then the file system is made and the camera's photos and short movies are written in shooting
order into DCIM/100CARD, 101CARD, ... (FAT32: mtools; exFAT: the exFAT FUSE driver on a loop device, which
needs root), some of them are deleted (mdel; unlink), and a few more are shot after the deletions, into the
holes they left (FAT32: the next-free hint cleared, as a camera leaves it).

The photos are ImageMagick's (3264 x 2448 pixels, noise over a plasma, quality 88-95) with the Exif data a
camera writes (exiftool: make, model, capture date, a 160 x 120 thumbnail), each on the card made distinct by
a comment segment with its number; the movies ffmpeg's (x264 at 8 Mbit/s, 1920 x 1080, 8 s, AAC sound). The
distinct photos and movies are kept in the work folder, and so is the card.

Then, with the page cache warm and in one run, each pinned to the processors --taskset gives: `scan_image IMAGE
--scan deleted` with the search by content (the engine's default for a disk) and without it (`--content off`, as
the window's deleted-file scenario runs with the shipped settings), the baseline build's two likewise, photorec
over the volume's free space only (`freespace`, its default file types) and `fls -rd`; each run's seconds,
processor time (user and system) and bytes read (as a multiple of the card), the least of --runs, with the
ratios of the scans with the search to photorec's processor time and of those without it to fls's, and the load
average before and after each run.

Last, each build's listing of both scans (`scan_image --list`: path, size, flags, SHA-256 of every item) is
written beside the card, the two builds' listings are compared line for line, and the deleted files that each
scan lists exact (their name less its first character, which a deleted 8.3 entry loses, their size and their
SHA-256, no doubt flag) are counted. Exit status 1 when the builds' listings differ.

    bench/media_card_speed.py --scan-image build/rel/bench/scan_image [--baseline OTHER_SCAN_IMAGE]
                              [--fs fat32|exfat] [--size-gib 16] [--photos 1500] [--movies 60] [--deleted 680]
                              [--after 40] [--old-photos 400] [--old-movies 16] [--runs 5] [--taskset CPUS]
                              [--workdir /tmp/kv_media_card] [--no-photorec] [--no-listing]
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_runs import load, timed  # noqa: E402
from carving_check import imagemagick  # noqa: E402
from photo_card_speed import timed_cpu  # noqa: E402

CLUSTER = 4096
DISTINCT_PHOTOS = 48
DISTINCT_MOVIES = 6
# Item flags a listed file carries without a doubt: deleted (0x1), contiguous (0x4000), and on FAT32 its
# first cluster's high word rebuilt (0x2000: a mark, the SHA-256 then decides).
PLAIN_FLAGS = 0x6001


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_sources(workdir, jobs):
    """The distinct photos and movies (kept in workdir/sources between runs): ([photo paths], [movie paths])."""
    out = os.path.join(workdir, "sources")
    os.makedirs(out, exist_ok=True)
    convert = imagemagick()
    if not convert or not shutil.which("exiftool") or not shutil.which("ffmpeg"):
        sys.exit("ImageMagick, exiftool and ffmpeg are needed")
    bases = [os.path.join(out, "base%d.mpc" % i) for i in range(6)]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(run, [[convert, "-seed", str(200 + i), "-size", "3700x2800", "plasma:fractal", b]
                            for i, b in enumerate(bases) if not os.path.exists(b)]))
    rng = random.Random(5)
    photos, tasks = [], []
    for i in range(DISTINCT_PHOTOS):
        path = os.path.join(out, "photo%03d.jpg" % i)
        photos.append(path)
        x, y = rng.randrange(400), rng.randrange(300)
        argv = [convert, bases[i % len(bases)], "-crop", "3264x2448+%d+%d" % (x, y), "+repage"] + \
            (["-flop"] if i % 2 else []) + \
            ["-modulate", "%d,%d,%d" % (rng.randint(85, 115), rng.randint(70, 130), rng.randint(0, 200)),
             "-attenuate", "%.2f" % rng.uniform(0.2, 0.6), "+noise", "Gaussian",
             "-quality", str(rng.randint(88, 95)), path]
        if not os.path.exists(path):
            tasks.append((argv, path, i))

    def photo(task):
        argv, path, i = task
        tmp = path + ".tmp.jpg"
        run(argv[:-1] + [tmp])
        thumb = path + ".thumb.jpg"
        run([convert, tmp, "-thumbnail", "160x120!", "-quality", "80", thumb])
        run(["exiftool", "-q", "-overwrite_original", "-Make=KVCAM", "-Model=KV-1",
             "-DateTimeOriginal=2026:06:%02d 10:%02d:%02d" % (1 + i % 28, i % 60, (7 * i) % 60),
             "-ThumbnailImage<=" + thumb, tmp])
        os.remove(thumb)
        os.replace(tmp, path)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(photo, tasks))
    movies, tasks = [], []
    for i in range(DISTINCT_MOVIES):
        path = os.path.join(out, "movie%02d.mp4" % i)
        movies.append(path)
        if not os.path.exists(path):
            tasks.append(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=duration=8:size=1920x1080:rate=30", "-f", "lavfi", "-i",
                          "sine=frequency=%d:duration=8" % (330 + 40 * i), "-vf", "noise=alls=%d:allf=t" % (10 + i),
                          "-c:v", "libx264", "-preset", "veryfast", "-b:v", "8M", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", "-b:a", "128k", "-shortest", path])
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(run, tasks))
    return photos, movies


def with_comment(jpeg, text):
    """The photo with a comment segment after its application segments: the same picture, other bytes."""
    pos = 2
    while pos + 4 <= len(jpeg) and jpeg[pos] == 0xFF and 0xE0 <= jpeg[pos + 1] <= 0xEF:
        pos += 2 + struct.unpack_from(">H", jpeg, pos + 2)[0]
    body = text.encode()
    return jpeg[:pos] + b"\xff\xfe" + struct.pack(">H", len(body) + 2) + body + jpeg[pos:]


def fill_with_old_files(image, size, photos, movies, old_photos, old_movies, seed):
    """Writes the whole image: pseudo-random bytes, and older photos and movies at random 4 KiB places."""
    rng = random.Random(seed)
    with open(image, "wb") as f:
        for _ in range(0, size, 4 << 20):
            f.write(rng.randbytes(4 << 20))
        f.truncate(size)
    with open(image, "r+b") as f:
        for k in range(old_photos + old_movies):
            if k < old_photos:
                data = with_comment(open(photos[k % len(photos)], "rb").read(), "KV old photo %06d" % k)
            else:
                data = open(movies[k % len(movies)], "rb").read()
            f.seek(rng.randrange((size - len(data)) // CLUSTER) * CLUSTER)
            f.write(data)


def shots(photos, movies, count_photos, count_movies, first, seed):
    """The camera's shots in order: [(name, kind, source index)] from number first on."""
    rng = random.Random(seed)
    kinds = ["jpg"] * count_photos + ["mp4"] * count_movies
    rng.shuffle(kinds)
    out = []
    for k, kind in enumerate(kinds):
        n = first + k
        if kind == "jpg":
            out.append(("IMG_%04d.JPG" % n, kind, rng.randrange(len(photos))))
        else:
            out.append(("MVI_%04d.MP4" % n, kind, rng.randrange(len(movies))))
    return out


def shot_bytes(shot, photos, movies, cache):
    name, kind, source = shot
    if kind == "mp4":
        if ("mp4", source) not in cache:
            cache[("mp4", source)] = open(movies[source], "rb").read()
        return cache[("mp4", source)]
    if ("jpg", source) not in cache:
        cache[("jpg", source)] = open(photos[source], "rb").read()
    return with_comment(cache[("jpg", source)], "KV photo %s" % name)


def folder_of(k):
    return "DCIM/%03dCARD" % (100 + k // 500)


class FatCard:
    """A FAT32 card written through mtools (no root needed)."""

    def __init__(self, image):
        self.image = image

    def make(self):
        run(["mkfs.fat", "-F", "32", "-n", "CARD", self.image])

    def write(self, files):
        """files: [(card path, bytes)], written in order a folder at a time from a staging folder."""
        by_folder = {}
        for path, data in files:
            by_folder.setdefault(os.path.dirname(path), []).append((os.path.basename(path), data))
        for folder, items in by_folder.items():
            # The parent first; a folder made before answers an error, which is no fault here.
            for part in (folder.split("/")[0], folder):
                subprocess.run(["mmd", "-i", self.image, "::/" + part], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            stage = tempfile.mkdtemp(prefix="kv_media_stage_", dir=os.path.dirname(self.image))
            try:
                for k in range(0, len(items), 100):
                    names = []
                    for name, data in items[k:k + 100]:
                        with open(os.path.join(stage, name), "wb") as f:
                            f.write(data)
                        names.append(os.path.join(stage, name))
                    run(["mcopy", "-o", "-i", self.image] + names + ["::/" + folder + "/"])
                    for name in names:
                        os.remove(name)
            finally:
                shutil.rmtree(stage)

    def delete(self, paths):
        for k in range(0, len(paths), 200):
            run(["mdel", "-i", self.image] + ["::/" + p for p in paths[k:k + 200]])

    def forget_next_free(self):
        with open(self.image, "r+b") as f:
            boot = f.read(512)
            f.seek(struct.unpack_from("<H", boot, 48)[0] * struct.unpack_from("<H", boot, 11)[0] + 492)
            f.write(b"\xff\xff\xff\xff")

    def close(self):
        pass


class ExfatCard:
    """An exFAT card written through the FUSE driver on a loop device (root)."""

    def __init__(self, image):
        self.image = image
        self.loop = None
        self.mnt = None

    def make(self):
        for tool in ("mkfs.exfat", "mount.exfat-fuse", "losetup"):
            if not shutil.which(tool):
                sys.exit("%s is needed" % tool)
        run(["mkfs.exfat", "-L", "CARD", self.image])
        self.loop = subprocess.run(["losetup", "-f", "--show", self.image], check=True, capture_output=True,
                                   text=True).stdout.strip()
        self.mnt = tempfile.mkdtemp(prefix="kv_media_mnt_")
        run(["mount.exfat-fuse", self.loop, self.mnt])

    def write(self, files):
        for path, data in files:
            os.makedirs(os.path.join(self.mnt, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.mnt, path), "wb") as f:
                f.write(data)

    def delete(self, paths):
        for p in paths:
            os.unlink(os.path.join(self.mnt, p))

    def forget_next_free(self):
        pass

    def close(self):
        if self.mnt:
            subprocess.run(["umount", self.mnt], check=True)
            os.rmdir(self.mnt)
            self.mnt = None
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], check=True)
            self.loop = None


def make_card(image, args):
    """Makes the card; answers the manifest {deleted card path: [size, sha256]}."""
    photos, movies = make_sources(args.workdir, args.jobs)
    fill_with_old_files(image, args.size_gib << 30, photos, movies, args.old_photos, args.old_movies, args.seed)
    card = (FatCard if args.fs == "fat32" else ExfatCard)(image)
    card.make()
    try:
        cache = {}
        first = shots(photos, movies, args.photos, args.movies, 1, args.seed)
        paths = [(folder_of(k) + "/" + s[0], s) for k, s in enumerate(first)]
        # The card is written a slice at a time: the files' bytes are not all held at once.
        for k in range(0, len(paths), 200):
            card.write([(p, shot_bytes(s, photos, movies, cache)) for p, s in paths[k:k + 200]])
        rng = random.Random(args.seed + 1)
        movies_at = [i for i, (_, s) in enumerate(paths) if s[1] == "mp4"]
        photos_at = [i for i, (_, s) in enumerate(paths) if s[1] == "jpg"]
        gone_movies = min(len(movies_at), max(1, args.deleted * len(movies_at) // len(paths)))
        chosen = sorted(rng.sample(movies_at, gone_movies) + rng.sample(photos_at, args.deleted - gone_movies))
        deleted = {}
        for i in chosen:
            p, s = paths[i]
            data = shot_bytes(s, photos, movies, cache)
            deleted[p] = [len(data), hashlib.sha256(data).hexdigest()]
        card.delete([paths[i][0] for i in chosen])
        # More shots after the deletions, into the holes they left.
        card.forget_next_free()
        later = shots(photos, movies, args.after, 0, len(paths) + 1, args.seed + 2)
        card.write([(folder_of(len(paths) - 1) + "/" + s[0], shot_bytes(s, photos, movies, cache)) for s in later])
    finally:
        card.close()
    with open(image + ".deleted.json", "w") as f:
        json.dump(deleted, f)
    return deleted


def run_once(name, argv, size):
    before = load()
    seconds, user, system, read = timed_cpu(argv)
    print("  %-16s %7.2f s  cpu %6.2f s (user %6.2f, sys %5.2f)  read %.3f x the card  (load %s before, %s after)"
          % (name, seconds, user + system, user, system, read / size, before, load()), flush=True)
    return seconds, user + system, user, system, read


def listing(scan_image, image, content, out_path):
    argv = [scan_image, image, "--scan", "deleted", "--list"] + ([] if content else ["--content", "off"])
    text = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    # The scan's own time is no part of the answer.
    lines = [line for line in text.splitlines() if not line.startswith("bytes=")]
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return lines


def exact_deleted(lines, deleted):
    """How many deleted files the listing gives exact: by name (less its first character), size and SHA-256,
    with no doubt flag."""
    found = set()
    for line in lines:
        parts = line.split("\t")
        if len(parts) != 4 or int(parts[2], 16) & ~PLAIN_FLAGS:
            continue
        found.add((parts[0].rsplit("/", 1)[-1][1:].upper(), int(parts[1]), parts[3]))
    return sum(1 for p, (size, sha) in deleted.items() if (os.path.basename(p)[1:].upper(), size, sha) in found)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scan-image", required=True)
    ap.add_argument("--baseline", help="another build's scan_image, measured beside it in the same run")
    ap.add_argument("--fs", choices=("fat32", "exfat"), default="fat32")
    ap.add_argument("--size-gib", type=int, default=16)
    ap.add_argument("--photos", type=int, default=1500, help="photos shot before the deletions")
    ap.add_argument("--movies", type=int, default=60, help="movies shot before the deletions")
    ap.add_argument("--deleted", type=int, default=680, help="photos and movies deleted")
    ap.add_argument("--after", type=int, default=40, help="photos shot after the deletions")
    ap.add_argument("--old-photos", type=int, default=400, help="older photos in the free space")
    ap.add_argument("--old-movies", type=int, default=16, help="older movies in the free space")
    ap.add_argument("--runs", type=int, default=5, help="least of this many runs of each program")
    ap.add_argument("--taskset", help="run the scans pinned to these processors (taskset -c)")
    ap.add_argument("--workdir", default="/tmp/kv_media_card")
    ap.add_argument("--seed", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=4, help="tools run at once while the sources are made")
    ap.add_argument("--no-photorec", action="store_true")
    ap.add_argument("--no-listing", action="store_true", help="leave the listings and their comparison out")
    args = ap.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    image = os.path.join(args.workdir, "%s_%dg_%d_%d_%d_%d.img" % (args.fs, args.size_gib, args.photos, args.movies,
                                                                  args.deleted, args.after))
    if os.path.exists(image) and os.path.exists(image + ".deleted.json"):
        deleted = json.load(open(image + ".deleted.json"))
    else:
        deleted = make_card(image, args)
    size = os.path.getsize(image)
    print("card %s: %.1f GB, %d photos and %d movies shot, %d deleted, %d shot after" % (
        image, size / 1e9, args.photos, args.movies, len(deleted), args.after))

    status = 0
    builds = [("scan_image", args.scan_image)] + ([("baseline", args.baseline)] if args.baseline else [])
    if not args.no_listing:
        for content in (True, False):
            lists = {}
            for name, program in builds:
                path = "%s.%s.%s.list" % (image, name, "content" if content else "nocontent")
                lists[name] = listing(program, image, content, path)
                print("%s %s: %d items, %d of %d deleted files exact (%s)" % (
                    name, "with the content search" if content else "without it", len(lists[name]),
                    exact_deleted(lists[name], deleted), len(deleted), path))
            if len(lists) == 2 and lists["scan_image"] != lists["baseline"]:
                print("the two builds' listings differ")
                status = 1

    pin = ["taskset", "-c", args.taskset] if args.taskset else []
    programs = []
    for name, program in builds:
        programs.append((name, pin + [program, image, "--scan", "deleted"]))
        programs.append((name + " -c off", pin + [program, image, "--scan", "deleted", "--content", "off"]))
    photorec_dir = None
    if not args.no_photorec and shutil.which("photorec"):
        photorec_dir = tempfile.mkdtemp(prefix="kv_photorec_", dir=args.workdir)
        # Partition 2 is the volume (1 the whole disk); freespace: its unallocated clusters only.
        programs.append(("photorec", pin + ["photorec", "/d", os.path.join(photorec_dir, "r"), "/cmd", image,
                                            "2,freespace,search"]))
    programs.append(("fls -rd", pin + ["fls", "-rd", image]))
    timed(["sh", "-c", 'cat "$0" > /dev/null', image])  # the page cache holds the card from here on
    best = {}
    for _ in range(args.runs):
        for name, argv in programs:
            if name == "photorec":
                for d in os.listdir(photorec_dir):
                    shutil.rmtree(os.path.join(photorec_dir, d), ignore_errors=True)
            figures = run_once(name, argv, size)
            if name not in best or figures[1] < best[name][1]:
                best[name] = figures
    print("least processor time of %d runs (wall time of that run):" % args.runs)
    for name, _ in programs:
        wall, cpu, user, system, read = best[name]
        line = "%-16s %7.2f s  cpu %6.2f s (user %.2f, sys %.2f)  read %.3f x the card" % (
            name, wall, cpu, user, system, read / size)
        if name.endswith("-c off") and "fls -rd" in best:
            line += "  %.2f x fls's" % (cpu / max(best["fls -rd"][1], 1e-3))
        elif name in ("scan_image", "baseline") and "photorec" in best:
            line += "  %.2f x photorec's" % (cpu / max(best["photorec"][1], 1e-3))
        print(line)
    if photorec_dir:
        found = sum(len(names) for _, _, names in os.walk(photorec_dir))
        print("photorec wrote %d files" % found)
        shutil.rmtree(photorec_dir, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
