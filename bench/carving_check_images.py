#!/usr/bin/env python3
"""The carving check for the picture and camera RAW set: the seeded image of bench/carving_check.py with
pictures made by ImageMagick (JPEG, PNG, GIF 89a and 87a, BMP default and version 3, ICO, PSD with RLE and
raw data, TIFF in both byte orders), TIFF copies retagged by exiftool (Make NIKON and Canon, DNGVersion),
and files written here from their layouts (MPO, CUR, CRW, RAF, X3F, MRW).

    bench/carving_check_images.py --scan-image build/release/bench/scan_image [--size-mib 512] [--seed 1]
                                  [--real 4] [--workdir /tmp/kv_carving_check] [--no-photorec] [--keep]
    bench/carving_check_images.py --write-seeds fuzz/seeds      # one small file per analyser's fuzz target
"""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import carving_check as check  # noqa: E402


def exact(mime, ext):
    return {"mime": mime, "ext": ext, "exact": True, "carved": True}


def open_end(mime, ext):
    return {"mime": mime, "ext": ext, "exact": False, "carved": True}


FORMATS = {
    "carvtest": check.FORMATS["carvtest"],
    "jpeg": exact("image/jpeg", "jpg"),
    "mpo": exact("image/mpo", "mpo"),
    "png": exact("image/png", "png"),
    "png-small": exact("image/png", "png"),
    "gif89": exact("image/gif", "gif"),
    "gif87": exact("image/gif", "gif"),
    "bmp": open_end("image/bitmap", "bmp"),
    "bmp3": open_end("image/bitmap", "bmp"),
    "ico": exact("image/ico", "ico"),
    "cur": exact("image/cur", "cur"),
    "psd-rle": exact("image/psd", "psd"),
    "psd-raw": open_end("image/psd", "psd"),
    "tif-le": open_end("image/tiff", "tif"),
    "tif-be": open_end("image/tiff", "tif"),
    "nef": open_end("image/nef", "nef"),
    "cr2": open_end("image/cr2", "cr2"),
    "dng": open_end("image/dng", "dng"),
    "crw": exact("image/crw", "crw"),
    "raf": exact("image/x-raf", "raf"),
    "x3f": exact("image/x3f", "x3f"),
    "mrw": exact("image/mrw", "mrw"),
}


def payload(rng, n):
    return rng.randbytes(n)


def make_crw(rng, little=True):
    """A CIFF heap: header of 26 bytes, heap data, the root table and the 4-byte offset of that table."""
    e = "<" if little else ">"
    head = (b"II" if little else b"MM") + struct.pack(e + "I", 26) + b"HEAPCCDR" + struct.pack(e + "I", 0x10002)
    head = head.ljust(26, b"\0")
    data = payload(rng, rng.randint(20000, 400000))
    table_at = len(head) + len(data)
    entries = rng.randint(3, 12)
    table = struct.pack(e + "H", entries)
    for i in range(entries):
        table += struct.pack(e + "HII", 0x2000 + i, rng.randint(1, 5000), rng.randint(0, len(data)))
    return head + data + table + struct.pack(e + "I", table_at - 26)


def make_raf(rng, mark="0"):
    """The magic, version text and camera mark, CFA offset and length (big endian) at 100, the CFA."""
    offset = 0x800
    length = rng.randint(20000, 400000)
    head = (b"FUJIFILMCCD-RAW 0201FF3" + mark.encode()).ljust(100, b"\0")
    head += struct.pack(">II", offset, length)
    head = head.ljust(offset, b"\0")
    return head + payload(rng, length * (2 if mark == "9" else 1))


def make_x3f(rng):
    """Header, image data, the version 2.0 section directory with its entries, the directory pointer."""
    head = b"FOVb" + struct.pack("<HH", 1, 2) + payload(rng, 120)
    data = payload(rng, rng.randint(20000, 400000))
    entries = rng.randint(2, 6)
    directory = b"SECd" + struct.pack("<II", 0x00020000, entries)
    directory += b"".join(struct.pack("<III", 8 + i, i * 100, 100) for i in range(entries))
    return head + data + directory + struct.pack("<I", len(head) + len(data))


def make_mrw(rng):
    """An MRM block holding a PRD block, padded so that the raw data start on a 512-byte boundary."""
    height, width, bits = rng.randint(100, 400), rng.randint(100, 400), 12
    prd = b"\0PRD" + struct.pack(">I", 24) + b"21810002" + struct.pack(">HHHHB", height, width, height, width, bits)
    data_offset = 512 * rng.randint(1, 3)
    mrm = (b"\0MRM" + struct.pack(">I", data_offset - 8) + prd).ljust(data_offset, b"\0")
    return mrm + payload(rng, (height * width * bits + 7) // 8)


def make_cur(ico):
    return ico[:2] + struct.pack("<H", 2) + ico[4:]


def convert(convert_path, tmp, name, args):
    prefix, _, file = name.rpartition(":")
    path = os.path.join(tmp, file)
    check.run([convert_path] + args + [(prefix + ":" if prefix else "") + path], stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL)
    return open(path, "rb").read()


def make_real_files(rng, tmp, count):
    """count files of every kind of the set."""
    im = check.imagemagick()
    out = []
    for i in range(count):
        seed = ["-seed", str(rng.randint(1, 10**6))]
        w, h = rng.randint(64, 400), rng.randint(64, 300)
        plasma = seed + ["-size", f"{w}x{h}", "plasma:"]
        small = seed + ["-size", f"{rng.randint(8, 24)}x{rng.randint(8, 24)}", "plasma:"]
        jpeg = convert(im, tmp, f"p{i}.jpg", plasma)
        out.append(("jpeg", jpeg))
        second = convert(im, tmp, f"q{i}.jpg", seed + ["-size", "80x60", "plasma:"])
        out.append(("mpo", jpeg + b"\0" * 100 + second))
        out.append(("png", convert(im, tmp, f"p{i}.png", seed + ["-size", "640x480", "plasma:"])))
        out.append(("png-small", convert(im, tmp, f"s{i}.png", small)))
        out.append(("gif89", convert(im, tmp, f"p{i}.gif", plasma)))
        out.append(("gif87", convert(im, tmp, f"GIF87:o{i}.gif", plasma)))
        out.append(("bmp", convert(im, tmp, f"p{i}.bmp", plasma)))
        out.append(("bmp3", convert(im, tmp, f"BMP3:o{i}.bmp", plasma)))
        ico = convert(im, tmp, f"p{i}.ico", plasma + ["-define", "icon:auto-resize=16,32,48"])
        out.append(("ico", ico))
        out.append(("cur", make_cur(ico)))
        out.append(("psd-rle", convert(im, tmp, f"r{i}.psd", plasma + ["-compress", "RLE"])))
        out.append(("psd-raw", convert(im, tmp, f"n{i}.psd", plasma + ["-compress", "none"])))
        out.append(("tif-le", convert(im, tmp, f"l{i}.tif", plasma)))
        out.append(("tif-be", convert(im, tmp, f"b{i}.tif", plasma + ["-define", "tiff:endian=msb"])))
        for kind, tag in (("nef", "-Make=NIKON"), ("cr2", "-Make=Canon"), ("dng", "-DNGVersion=1.4.0.0")):
            path = os.path.join(tmp, f"{kind}{i}.tif")
            open(path, "wb").write(convert(im, tmp, f"t{kind}{i}.tif", plasma))
            check.run(["exiftool", "-q", "-overwrite_original", tag, path], stdout=subprocess.DEVNULL)
            out.append((kind, open(path, "rb").read()))
        out.append(("crw", make_crw(rng, little=i % 2 == 0)))
        out.append(("raf", make_raf(rng, "9" if i % 2 else "0")))
        out.append(("x3f", make_x3f(rng)))
        out.append(("mrw", make_mrw(rng)))
    return out


def make_tiff_tree():
    """A small TIFF whose first IFD reaches two SubIFDs, an Exif IFD with a maker note, and strip arrays."""
    b = bytearray(1024)
    b[0:8] = b"II" + struct.pack("<HI", 42, 8)

    def ifd(at, tags):
        b[at:at + 2] = struct.pack("<H", len(tags))
        for i, (tag, typ, count, value) in enumerate(tags):
            b[at + 2 + 12 * i:at + 14 + 12 * i] = struct.pack("<HHII", tag, typ, count, value)

    ifd(8, [(256, 4, 1, 16), (257, 4, 1, 16), (258, 3, 1, 8), (271, 2, 6, 600), (273, 4, 2, 620),
            (277, 3, 1, 1), (279, 4, 2, 630), (330, 4, 2, 640), (34665, 4, 1, 400)])
    b[600:606] = b"Canon\0"
    b[620:628] = struct.pack("<II", 700, 800)
    b[630:638] = struct.pack("<II", 100, 200)
    b[640:648] = struct.pack("<II", 300, 500)
    ifd(300, [(272, 2, 7, 650)])
    b[650:657] = b"EOS 5D\0"
    ifd(500, [(50706, 1, 4, 0x00000401)])
    ifd(400, [(37500, 7, 20, 200), (34853, 4, 1, 0)])
    ifd(200, [(513, 4, 1, 900), (514, 4, 1, 100)])
    return bytes(b)


def write_seeds(root):
    """Small valid files, one per fuzz target of the set."""
    import random
    import tempfile
    rng = random.Random(7)
    im = check.imagemagick()
    with tempfile.TemporaryDirectory() as tmp:
        tiny = ["-size", "8x6", "plasma:"]
        jpeg = convert(im, tmp, "a.jpg", tiny)
        seeds = {
            "carving_jpeg": [jpeg, jpeg + b"\0" * 100 + jpeg],
            "carving_png": [convert(im, tmp, "a.png", tiny)],
            "carving_gif": [convert(im, tmp, "a.gif", tiny), convert(im, tmp, "GIF87:b.gif", tiny)],
            "carving_bmp": [convert(im, tmp, "a.bmp", tiny), convert(im, tmp, "BMP3:b.bmp", tiny)],
            "carving_ico": [convert(im, tmp, "a.ico", ["-size", "16x16", "plasma:"])],
            "carving_psd": [convert(im, tmp, "a.psd", tiny + ["-compress", "RLE"])],
            "carving_tiff": [convert(im, tmp, "a.tif", tiny),
                             convert(im, tmp, "b.tif", tiny + ["-define", "tiff:endian=msb"])],
        }
        seeds["carving_ico"].append(make_cur(seeds["carving_ico"][0]))
        seeds["carving_tiff"].append(make_tiff_tree())
        small = random.Random(3)
        crw = make_crw(small)
        seeds["carving_crw"] = [crw[:26] + crw[-200:], make_crw(small, False)[:26]]
        seeds["carving_raf"] = [make_raf(small, "9")[:0x900]]
        x3f = make_x3f(small)
        seeds["carving_x3f"] = [x3f[:200] + x3f[-100:]]
        seeds["carving_mrw"] = [make_mrw(small)[:600]]
        for target, files in seeds.items():
            os.makedirs(os.path.join(root, target), exist_ok=True)
            for n, data in enumerate(files):
                open(os.path.join(root, target, f"seed{n}"), "wb").write(data[:8192])


def main():
    if "--write-seeds" in sys.argv:
        write_seeds(sys.argv[sys.argv.index("--write-seeds") + 1])
        return 0
    if not shutil.which("exiftool"):
        sys.exit("exiftool (package libimage-exiftool-perl) is needed to retag the TIFF copies")
    check.FORMATS.clear()
    check.FORMATS.update(FORMATS)
    check.make_real_files = make_real_files
    if "--real" not in " ".join(sys.argv):
        sys.argv += ["--real", "4"]
    if "--carvtest" not in " ".join(sys.argv):
        sys.argv += ["--carvtest", "20"]
    return check.main()


if __name__ == "__main__":
    sys.exit(main())
