#!/usr/bin/env python3
"""Writes files of real formats, filled with noise so they do not compress, for tests that need files whose
names give their kind.

    kindfiles.py OUTDIR SEED NAME:SIZE ... NAME.pdf=PICTURE ...

The kind is the name's extension (jpg, png, gif, bmp, pdf, zip, docx, wav); SIZE is about the bytes wanted.
NAME.pdf=PICTURE writes a PDF that holds the picture file PICTURE (a path from OUTDIR).
"""
import io
import random
import sys
import wave
import zipfile

from PIL import Image


def noise_image(r, pixels, mode="RGB"):
    side = max(8, int(pixels ** 0.5))
    bands = len(mode) if mode != "P" else 1
    img = Image.frombytes("L" if mode == "P" else mode, (side, side), r.randbytes(side * side * bands))
    return img.convert("P") if mode == "P" else img


def make(kind, size, r):
    out = io.BytesIO()
    if kind in ("jpg", "jpeg"):
        noise_image(r, size // 2).save(out, "JPEG", quality=95)
    elif kind == "png":
        noise_image(r, size // 3).save(out, "PNG")
    elif kind == "gif":
        noise_image(r, size, "P").save(out, "GIF")
    elif kind == "bmp":
        noise_image(r, size // 3).save(out, "BMP")
    elif kind == "pdf":
        noise_image(r, size // 2).save(out, "PDF")
    elif kind in ("zip", "docx"):
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            if kind == "docx":
                z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
                z.writestr("word/media/image1.bin", r.randbytes(size))
            else:
                z.writestr("data.bin", r.randbytes(size))
    elif kind == "wav":
        with wave.open(out, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(r.randbytes(size // 2 * 2))
    else:
        sys.exit("unknown kind " + kind)
    return out.getvalue()


def pdf_of(picture):
    out = io.BytesIO()
    with Image.open(picture) as img:
        img.save(out, "PDF")
    return out.getvalue()


def main():
    outdir, seed = sys.argv[1], int(sys.argv[2])
    r = random.Random(seed)
    for spec in sys.argv[3:]:
        if "=" in spec:
            name, picture = spec.split("=", 1)
            open(outdir + "/" + name, "wb").write(pdf_of(outdir + "/" + picture))
            continue
        name, size = spec.rsplit(":", 1)
        open(outdir + "/" + name, "wb").write(make(name.rsplit(".", 1)[1].lower(), int(size), r))


if __name__ == "__main__":
    main()
