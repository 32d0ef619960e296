#!/usr/bin/env python3
"""Files whose walk the content search or a deleted file's check once repeated at every step, beside the peer.

Four images, each written whole (no holes):
- ts: 100,000 transport-stream packets of one stream whose continuity counters go on by five (out of step),
  between 1 MiB of random bytes on either side;
- zip-65534 and zip-65536: python's zipfile archives of that many empty members (the second with ZIP64 end
  records), between 1 MiB of random bytes on either side;
- fat-pdf: a FAT16 card of 64 MiB (made by mkfs.fat on a file of random bytes, filled with mtools) holding a
  deleted PDF of 100,000 updates whose read steps over a live file's clusters, so that the deleted-file scan
  confirms it by its check, which walks its updates from the last back to the first.

Then, with the page cache warm and in one run: `scan_image --scan lost` of the first three beside photorec
(JPEG, ZIP and everything else on, whole disk), and `scan_image --scan deleted --content off` of the card
beside icat of the deleted PDF (The Sleuth Kit); seconds, processor seconds and bytes read of each, with
--baseline the same scans of another build. What each lists (one archive of the right size, the PDF
untold) is printed beside.

    bench/long_walks.py --scan-image build/release/bench/scan_image [--baseline OTHER_SCAN_IMAGE] [--runs 2]
                        [--workdir /tmp/kv_long_walks]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runs import best_of, fill_image  # noqa: E402

MIB = 1 << 20


def between_random(path, middle, seed):
    rng = random.Random(seed)
    with open(path, "wb") as f:
        f.write(rng.randbytes(MIB))
        f.write(middle)
        f.write(rng.randbytes(MIB + (-len(middle)) % 512))


def make_ts(path):
    rng = random.Random(3)
    packets = bytearray()
    for i in range(100000):
        packets += bytes([0x47, 0x01, 0x00, 0x10 | (i * 5 & 15)]) + rng.randbytes(184)
    between_random(path, bytes(packets), 4)


def make_zip(path, members, workdir):
    archive = os.path.join(workdir, "members-%d.zip" % members)
    with zipfile.ZipFile(archive, "w") as z:
        for i in range(members):
            z.writestr("m%05d" % i, b"")
    with open(archive, "rb") as f:
        between_random(path, f.read(), 5)


def updated_pdf(updates):
    parts = [b"%PDF-1.4\n"]
    size = len(parts[0])
    offsets = {}

    def put(text):
        nonlocal size
        data = text.encode("latin1")
        parts.append(data)
        size += len(data)

    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}
    for n, body in objects.items():
        offsets[n] = size
        put("%d 0 obj\n%s\nendobj\n" % (n, body))
    prev = size
    put("xref\n0 4\n0000000000 65535 f \n" + "".join("%010d 00000 n \n" % offsets[n] for n in (1, 2, 3)))
    put("trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % prev)
    for k in range(updates):
        obj = size
        put("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 %d] >>\nendobj\n" % (200 + k % 100))
        xref = size
        put("xref\n3 1\n%010d 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n"
            % (obj, prev, xref))
        prev = xref
    return b"".join(parts)


def make_fat_pdf(path, workdir):
    for tool in ("mkfs.fat", "mcopy", "mdel"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    fill_image(path, 64 * MIB, 6)
    subprocess.run(["mkfs.fat", "-F", "16", path], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    rng = random.Random(7)
    files = {"A.BIN": rng.randbytes(8192), "B.BIN": rng.randbytes(8192), "UPDATED.PDF": updated_pdf(100000)}
    for name, data in files.items():
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data)

    def mtools(*argv):
        subprocess.run(list(argv), check=True, env=env, stdout=subprocess.DEVNULL)

    mtools("mcopy", "-i", path, os.path.join(workdir, "A.BIN"), "::/A.BIN")
    mtools("mcopy", "-i", path, os.path.join(workdir, "B.BIN"), "::/B.BIN")
    mtools("mdel", "-i", path, "::/A.BIN")
    mtools("mcopy", "-i", path, os.path.join(workdir, "UPDATED.PDF"), "::/UPDATED.PDF")
    mtools("mdel", "-i", path, "::/UPDATED.PDF")
    return len(files["UPDATED.PDF"])


def listing(scan_image, argv):
    out = subprocess.run([scan_image] + argv + ["--list"], check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines() if line.startswith("/") and "\t" in line]


def shown(items):
    """The items found (path, size, flags): how many, and the first three."""
    if not items:
        return "nothing"
    first = ", ".join("%s %s %s" % (i[0], i[1], i[2]) for i in items[:3])
    return "%d: %s%s" % (len(items), first, ", ..." if len(items) > 3 else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scan-image", required=True)
    parser.add_argument("--baseline")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--workdir", default="/tmp/kv_long_walks")
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    images = {name: os.path.join(args.workdir, name + ".img") for name in ("ts", "zip-65534", "zip-65536", "fat-pdf")}
    if not os.path.exists(images["ts"]):
        make_ts(images["ts"])
    for members in (65534, 65536):
        if not os.path.exists(images["zip-%d" % members]):
            make_zip(images["zip-%d" % members], members, args.workdir)
    if not os.path.exists(images["fat-pdf"]):
        make_fat_pdf(images["fat-pdf"], args.workdir)
    builds = [("scan", args.scan_image)] + ([("baseline", args.baseline)] if args.baseline else [])
    for name in ("ts", "zip-65534", "zip-65536"):
        image = images[name]
        print("%s (%.1f MB):" % (name, os.path.getsize(image) / 1e6))
        for build, program in builds:
            items = [i for i in listing(program, [image, "--scan", "lost"]) if i[0].count("/") > 2]
            print("  %s lists %s" % (build, shown(items)))
        out = os.path.join(args.workdir, "photorec-" + name)
        programs = [(build, [program, image, "--scan", "lost"]) for build, program in builds]
        if shutil.which("photorec"):
            programs.append(("photorec", ["sh", "-c", "rm -rf %s && photorec /d %s/r /cmd %s partition_none,"
                                          "fileopt,everything,enable,search" % (out, out, image)]))
        best_of(programs, args.runs)
    image = images["fat-pdf"]
    print("fat-pdf (%.1f MB):" % (os.path.getsize(image) / 1e6))
    for build, program in builds:
        items = [i for i in listing(program, [image, "--scan", "deleted", "--content", "off"]) if "PDF" in i[0]]
        print("  %s lists %s" % (build, shown(items)))
    programs = [(build, [program, image, "--scan", "deleted", "--content", "off"]) for build, program in builds]
    if shutil.which("fls") and shutil.which("icat"):
        fls = subprocess.run(["fls", "-rd", image], check=True, capture_output=True, text=True).stdout
        inode = next(line.split()[2].rstrip(":") for line in fls.splitlines() if "PDF" in line)
        programs.append(("icat", ["icat", image, inode]))
    best_of(programs, args.runs)


if __name__ == "__main__":
    main()
