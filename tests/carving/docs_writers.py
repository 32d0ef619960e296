#!/usr/bin/env python3
"""Small writers of archive, document and database files for the carving tests and the carving
check. Each writer returns the bytes of one whole file; `main` writes them all into a folder.

    docs_writers.py OUTDIR
"""
import io
import os
import random
import struct
import sys
import zipfile


def rar4(names=(b"a.txt", b"b.txt")):
    out = bytearray(b"Rar!\x1a\x07\x00")
    out += struct.pack("<HBHH", 0x90CF, 0x73, 0, 13) + bytes(6)
    for i, name in enumerate(names):
        data = bytes([65 + i]) * (300 + 50 * i)
        head = 32 + len(name)
        out += struct.pack("<HBHH", 0, 0x74, 0x8000, head)
        out += struct.pack("<IIBIIBBHI", len(data), len(data), 2, 0, 0, 20, 0x30, len(name), 0x20) + name
        out += data
    out += struct.pack("<HBHH", 0x3DC4, 0x7B, 0x4000, 7)
    return bytes(out)


def lha_member(level, name, data):
    if level == 0:
        base = b"-lh0-" + struct.pack("<IIIBB", len(data), len(data), 0, 0x20, 0) + bytes([len(name)]) + name + b"\0\0"
        return bytes([len(base), 0]) + base + data
    if level == 1:
        base = b"-lh0-" + struct.pack("<IIIBB", len(data), len(data), 0, 0x20, 1) + bytes([len(name)]) + name
        base += b"\0\0" + b"U" + struct.pack("<H", 0)
        return bytes([len(base), 0]) + base + data
    ext = bytes([1]) + name + struct.pack("<H", 0)
    head = struct.pack("<H", 0) + b"-lh0-" + struct.pack("<IIIBB", len(data), len(data), 0, 0, 2)
    head += b"\0\0" + b"U" + struct.pack("<H", len(ext)) + ext
    head = struct.pack("<H", len(head)) + head[2:]
    return head + data


def lha(level):
    return lha_member(level, b"one.txt", b"first member " * 20) + lha_member(level, b"two.txt", b"second " * 31) + b"\0"


def rtf(body=b"Hello \\{ brace \\} and a \\\\ backslash"):
    return b"{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0 " + body + b"\\par}"


def pst(kind=b"M", size=16384, unicode=True):
    out = bytearray(size)
    out[0:4] = b"!BDN"
    out[8:10] = b"S" + kind
    out[10] = 23 if unicode else 14
    if unicode:
        out[184:192] = struct.pack("<Q", size)
    else:
        out[168:172] = struct.pack("<I", size)
    rng = random.Random(size)
    out[600:] = rng.randbytes(size - 600)
    return bytes(out)


def mdb(ace=False, pages=5):
    size = 4096 if ace else 2048
    first = bytearray(size)
    first[0:4] = b"\x00\x01\x00\x00"
    first[4:20] = b"Standard ACE DB\0" if ace else b"Standard Jet DB\0"
    first[0x14] = 2 if ace else 0
    out = bytes(first)
    for p in range(1, pages):
        page = bytearray(random.Random(p).randbytes(size))
        page[0:2] = bytes([1 + p % 4, 1])
        out += bytes(page)
    return out


def frm():
    io_size, k, rec = 4096, 1024, 100
    cols = [b"id", b"name", b"val"]
    x = 100
    pos = 2 * io_size + 338 + sum(3 + len(c) for c in cols)
    size = pos + 17 * len(cols) + sum(len(c) for c in cols) + x
    out = bytearray(size)
    out[0:2] = b"\xfe\x01"
    out[2], out[3], out[4], out[5] = 10, 9, 3, 0
    out[6:8] = struct.pack("<H", io_size)
    out[16:18] = struct.pack("<H", rec)
    out[26], out[27], out[32], out[33], out[39] = 0, 2, 0, 5, 0
    out[47:51] = struct.pack("<I", k)
    e = io_size + k + rec + 4
    out[e:e + 6] = b"MyISAM"
    f = 2 * io_size + 256
    out[f:f + 4] = struct.pack("<HH", 1, len(cols))
    out[f + 18:f + 20] = struct.pack("<H", x)
    p = 2 * io_size + 338
    for c in cols:
        out[p] = len(c)
        out[p + 1:p + 1 + len(c)] = c
        p += 3 + len(c)
    return bytes(out)


SENTINEL = bytes.fromhex("95A04E2899821AE55E41E05F9D3A4D00")


def dwg2000():
    recs = [(0, 0x61, 1000), (1, 1061, 200), (2, 1261, 739)]
    head = b"AC1015" + bytes(7) + struct.pack("<IBBH", 0, 0, 0, 30) + struct.pack("<I", len(recs))
    for n, seeker, size in recs:
        head += struct.pack("<BII", n, seeker, size)
    head += b"\0\0" + SENTINEL
    return head + random.Random(2000).randbytes(2000 - len(head))


def dwg_mask():
    seed, out = 1, bytearray()
    for _ in range(108):
        seed = (seed * 0x343FD + 0x269EC3) & 0xFFFFFFFF
        out.append((seed >> 16) & 0xFF)
    return bytes(out)


def dwg2004(second=4000):
    out = bytearray(random.Random(2004).randbytes(second + 108))
    out[0:6] = b"AC1018"
    out[6:0x28] = bytes(0x28 - 6)
    out[0x28:0x2C] = struct.pack("<I", 0x80)
    plain = bytearray(108)
    plain[0:12] = b"AcFssFcAJMB\0"
    plain[0x0C:0x18] = struct.pack("<III", 0, 108, 4)
    plain[0x34:0x3C] = struct.pack("<Q", second)
    plain[0x44:0x50] = struct.pack("<III", 32, 128, 64)
    out[0x80:0x80 + 108] = bytes(a ^ b for a, b in zip(plain, dwg_mask()))
    return bytes(out)


def ole2(shift=9, data_sectors=8, name="WordDocument", head=b""):
    """A compound file whose FAT uses every sector; with many data sectors it needs DIFAT sectors. Its
    stream, right after its directory sector, begins with head."""
    ss = 1 << shift
    per = ss // 4
    # Sectors: FAT sectors, DIFAT sectors, one directory sector, then the stream.
    n_fat = 1
    while True:
        n_difat = max(0, -(-(n_fat - 109) // (per - 1)))
        total = n_fat + n_difat + 1 + data_sectors
        if n_fat * per >= total:
            break
        n_fat += 1
    fat = [0xFFFFFFFF] * (n_fat * per)
    for i in range(n_fat):
        fat[i] = 0xFFFFFFFD
    for i in range(n_fat, n_fat + n_difat):
        fat[i] = 0xFFFFFFFC
    d = n_fat + n_difat
    fat[d] = 0xFFFFFFFE
    first = d + 1
    for i in range(first, first + data_sectors):
        fat[i] = i + 1
    fat[first + data_sectors - 1] = 0xFFFFFFFE
    header = bytearray(ss if shift == 12 else 512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3 if shift == 9 else 4, 0xFFFE, shift, 6)
    struct.pack_into("<IIIIIIII", header, 0x2C, n_fat, d, 0, 4096, 0xFFFFFFFE, 0,
                     n_fat + 0 if n_difat else 0xFFFFFFFE, n_difat)
    difat_all = list(range(n_fat))
    for i in range(109):
        struct.pack_into("<I", header, 0x4C + 4 * i, difat_all[i] if i < n_fat else 0xFFFFFFFF)
    sectors = []
    for i in range(n_fat):
        sectors.append(struct.pack("<%dI" % per, *fat[i * per:(i + 1) * per]))
    rest = difat_all[109:]
    for j in range(n_difat):
        chunk = rest[j * (per - 1):(j + 1) * (per - 1)]
        chunk += [0xFFFFFFFF] * (per - 1 - len(chunk))
        nxt = n_fat + j + 1 if j + 1 < n_difat else 0xFFFFFFFE
        sectors.append(struct.pack("<%dI" % per, *chunk, nxt))
    dirsec = bytearray(ss)

    def entry(i, nm, kind, start, size, child=0xFFFFFFFF):
        e = bytearray(128)
        u = nm.encode("utf-16-le") + b"\0\0"
        e[0:len(u)] = u
        struct.pack_into("<HBB", e, 64, len(u), kind, 1)
        struct.pack_into("<III", e, 68, 0xFFFFFFFF, 0xFFFFFFFF, child)
        struct.pack_into("<IQ", e, 116, start, size)
        dirsec[i * 128:(i + 1) * 128] = e
    entry(0, "Root Entry", 5, 0xFFFFFFFE, 0, 1)
    entry(1, name, 2, first, data_sectors * ss)
    sectors.append(bytes(dirsec))
    rng = random.Random(data_sectors)
    for _ in range(data_sectors):
        sectors.append(rng.randbytes(ss))
    sectors[first] = head + sectors[first][len(head):]
    return bytes(header) + b"".join(sectors)


# What a Word 97 document's stream begins with: its identifier, 0xA5EC, and the format's version, 0xC1.
WORD97 = b"\xEC\xA5\xC1\x00"


def office(kind):
    marker = {"docx": "word/document.xml", "xlsx": "xl/workbook.xml", "pptx": "ppt/presentation.xml"}[kind]
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<?xml version='1.0'?><Types/>")
        z.writestr(marker, "<?xml version='1.0'?><doc>" + "text " * 200 + "</doc>")
    return buf.getvalue()


def pe():
    out = bytearray(2048)
    out[0:2] = b"MZ"
    struct.pack_into("<HHHHHHHHHHHHH", out, 2, 0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0)
    out[0x3C:0x40] = struct.pack("<I", 0x80)
    out[0x40:0x4E] = bytes.fromhex("0E1FBA0E00B409CD21B8014CCD21")
    out[78:78 + 39] = b"This program cannot be run in DOS mode."
    out[0x80:0x84] = b"PE\0\0"
    out[0x84:0x86] = struct.pack("<H", 0x14C)
    out[0x200:] = random.Random(7).randbytes(2048 - 0x200)
    return bytes(out)


def pdf():
    body = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << /Type /Catalog >> endobj\n" + random.Random(5).randbytes(3000)
    return body + b"\n%%EOF\n"


def eps():
    return b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n" + b"newpath 0 0 moveto 10 10 lineto stroke\n" * 40


def midi():
    track = b"\x00\x90\x3c\x40\x60\x80\x3c\x40\x00\xff\x2f\x00" * 100
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track


def java_class():
    return b"\xca\xfe\xba\xbe\x00\x00\x00\x34" + random.Random(9).randbytes(1500)


def all_files():
    """name -> bytes of every file the writers make."""
    files = {
        "plain.rar": rar4(),
        "level0.lha": lha(0), "level1.lha": lha(1), "level2.lha": lha(2),
        "braces.rtf": rtf(),
        "mail.pst": pst(b"M", 24576), "mail.ost": pst(b"O", 12288),
        "jet3.mdb": mdb(False, 5), "ace.accdb": mdb(True, 4),
        "table.frm": frm(),
        "r2000.dwg": dwg2000(), "r2004.dwg": dwg2004(),
        "sector4096.ole2": ole2(12, 9), "fat120.ole2": ole2(9, 15200, "Workbook"),
        # A Word document: its stream begins with the Word 97 file information block.
        "word97.doc": ole2(9, 40, head=WORD97), "word97-4096.doc": ole2(12, 40, head=WORD97),
        "writer.docx": office("docx"), "writer.xlsx": office("xlsx"), "writer.pptx": office("pptx"),
        "program.exe": pe(), "doc.pdf": pdf(), "figure.eps": eps(), "song.mid": midi(), "Main.class": java_class(),
    }
    return files


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in all_files().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
