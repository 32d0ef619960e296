#!/usr/bin/env python3
"""Regenerates the seeds of the targets that walk a file's own index: icons whose directory places PNG and
bitmap pictures, tar archives (GNU, POSIX, long names, a picture member), MPF indexes and the stereo pairs
they describe, PDFs with incremental updates and a linearized one, and a small motion JPEG movie."""
import io
import os
import struct
import subprocess
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def tool(work, name, argv):
    path = os.path.join(work, name)
    subprocess.run(argv + [path], check=True)
    return open(path, "rb").read()


def jpeg(work, seed, size="16x16"):
    return tool(work, f"p{seed}.jpg", ["convert", "-seed", str(seed), "-size", size, "plasma:fractal", "-strip",
                                       "-quality", "50"])


def png(work, seed, size="8x8"):
    return tool(work, f"p{seed}.png", ["convert", "-seed", str(seed), "-size", size, "plasma:fractal", "-strip"])


def icon(pictures, places):
    head = struct.pack("<HHH", 0, 1, len(pictures))
    end = max(at + len(p) for p, at in zip(pictures, places))
    body = bytearray(end)
    for p, at in zip(pictures, places):
        head += struct.pack("<BBBBHHII", 8, 8, 0, 0, 1, 32, len(p), at)
        body[at:at + len(p)] = p
    body[:len(head)] = head
    return bytes(body)


def tar(members, fmt):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def mpf_index(entries, big=True):
    e = ">" if big else "<"
    n = len(entries)
    out = (b"MM\0*" if big else b"II*\0") + struct.pack(e + "IH", 8, 3)
    out += struct.pack(e + "HHI", 0xB000, 7, 4) + b"0100"
    out += struct.pack(e + "HHII", 0xB001, 4, 1, n)
    out += struct.pack(e + "HHIII", 0xB002, 7, 16 * n, 8 + 2 + 36 + 4, 0)
    for attribute, size, offset in entries:
        out += struct.pack(e + "IIIHH", attribute, size, offset, 0, 0)
    return out


def stereo_pair(left, right, gap=b""):
    jfif_end = 4 + struct.unpack(">H", left[4:6])[0] if left[3] == 0xE0 else 2
    index_size = len(mpf_index([(0, 0, 0), (0, 0, 0)]))
    base = jfif_end + 8
    left_size = len(left) + 8 + index_size
    index = mpf_index([(0x20020002, left_size, 0), (0x00020002, len(right), left_size + len(gap) - base)])
    segment = b"\xFF\xE2" + struct.pack(">H", 6 + len(index)) + b"MPF\0" + index
    return left[:jfif_end] + segment + left[jfif_end:] + gap + right


def pdf_update(picture):
    pdf = bytearray(b"%PDF-1.4\n")
    offsets = {}

    def obj(number, body):
        offsets[number] = len(pdf)
        pdf.extend(b"%d 0 obj\n" % number + body + b"\nendobj\n")

    def xref(runs, trailer):
        at = len(pdf)
        pdf.extend(b"xref\n")
        for first, count in runs:
            pdf.extend(b"%d %d\n" % (first, count))
            for n in range(first, first + count):
                pdf.extend(b"0000000000 65535 f \n" if n == 0 else b"%010d 00000 n \n" % offsets[n])
        pdf.extend(b"trailer\n<< " + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % at)
        return at

    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 16 16] >>")
    first = xref([(0, 4)], b"/Size 4 /Root 1 0 R")
    obj(4, b"<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
           b"/Filter /DCTDecode /Length %d >>\nstream\n" % len(picture) + picture + b"\nendstream")
    obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 16 16] /Resources << /XObject << /Im0 4 0 R >> >> >>")
    xref([(0, 1), (3, 2)], b"/Size 5 /Root 1 0 R /Prev %d" % first)
    return bytes(pdf)


def main():
    with tempfile.TemporaryDirectory() as work:
        p1, p2, j1, j2 = png(work, 1), png(work, 2), jpeg(work, 3), jpeg(work, 4)
        bmp_icon = tool(work, "b.ico", ["convert", "-seed", "5", "-size", "16x16", "plasma:fractal"])
        write("kindcheck_ico", "png-pictures-on-sectors.ico", icon([p1, p2], [512, 1024]))
        write("kindcheck_ico", "png-picture-off-sector.ico", icon([p1], [100]))
        write("kindcheck_ico", "bitmap.ico", bmp_icon)

        members = [("a.txt", b"note\n" * 40), ("b.jpg", j1), ("c.png", p1)]
        write("kindcheck_tar", "gnu.tar", tar(members, tarfile.GNU_FORMAT))
        write("kindcheck_tar", "pax.tar", tar(members, tarfile.PAX_FORMAT))
        write("kindcheck_tar", "long-name.tar", tar([("d" * 150 + ".jpg", j2)], tarfile.GNU_FORMAT))
        write("carving_bulk", "gnu.tar", tar(members, tarfile.GNU_FORMAT))
        write("carving_bulk", "ustar.tar", tar(members, tarfile.USTAR_FORMAT))

        write("mpfindex", "stereo-pair", mpf_index([(0x20020002, 1000, 0), (0x00020002, 900, 990)]))
        write("mpfindex", "preview-little-endian", mpf_index([(0x20030000, 1000, 0), (0x00010001, 300, 990)], False))
        pair = stereo_pair(j1, j2)
        write("carving_jpeg", "stereo-pair.mpo", pair)
        write("carving_jpeg", "stereo-pair-padded.mpo", stereo_pair(j1, j2, b"\0" * 700))
        # contentkind takes its first byte for the name: 0 is "a.jpg".
        write("contentkind", "stereo-pair.jpg", b"\0" + pair)

        update = pdf_update(j1)
        write("carving_pdfend", "update.pdf", update)
        write("carving_pdfend", "two-updates.pdf", update + update[update.index(b"4 0 obj"):])
        write("kindcheck_pdf", "update.pdf", update)

        movie = os.path.join(work, "m.mov")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=s=32x24:r=5", "-t", "1", "-c:v", "mjpeg", "-fflags", "+bitexact", "-flags",
                        "+bitexact", movie], check=True)
        write("kindcheck_quicktime", "mjpeg.mov", open(movie, "rb").read())


if __name__ == "__main__":
    main()
