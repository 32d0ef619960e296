#!/usr/bin/env python3
"""Regenerates the seeds of the archive, document, bulk, text and signature-file carving targets from
the test writers (tests/carving/docs_writers.py) and a few tools (gzip, ar), each cut to a few KiB
(the targets read the rest of the disk as zeros)."""
import gzip
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests", "carving"))
import docs_writers as w  # noqa: E402


def put(target, name, data, limit=8192):
    folder = os.path.join(here, "seeds", "carving_" + target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data[:limit].rstrip(b"\0") or data[:1])


def record(ext, mime, sig1, ofs1, sig2=b"", ofs2=-1):
    out = b"\xcc"
    for s in (ext, mime, sig1, sig2):
        out += struct.pack("<i", len(s)) + s
    return out + struct.pack("<hhH", ofs1, ofs2, 1)


put("zip", "docx", w.office("docx"))
put("rar", "two-files", w.rar4())
for level in range(3):
    put("lha", "level%d" % level, w.lha(level))
put("gz", "hello", gzip.compress(b"hello world\n" * 20))
put("ar", "two-members", b"!<arch>\n" + b"".join(
    n.ljust(16) + b"0".ljust(12) + b"0".ljust(6) + b"0".ljust(6) + b"644".ljust(8) + str(len(d)).encode().ljust(10)
    + b"`\n" + d + (b"\n" if len(d) % 2 else b"") for n, d in ((b"a.o/", b"abc"), (b"b.o/", b"defghi"))))
put("rpm", "lead-and-signature", bytes.fromhex("EDABEEDB0300") + bytes(90) + bytes.fromhex("8EADE801") + bytes(4)
    + struct.pack(">II", 1, 16) + struct.pack(">IIII", 1000, 4, 0, 1) + struct.pack(">I", 4000) + bytes(12))
put("ole2", "small", w.ole2(9, 2))
put("rtf", "braces", w.rtf())
put("pst", "unicode", w.pst(b"M", 4096), 1024)
put("mdb", "jet3", w.mdb(False, 2))
put("mysql", "frm", w.frm(), 16384)
put("dwg", "r2000", w.dwg2000())
put("dwg", "r2004", w.dwg2004(600), 2048)
put("bulk", "exe", w.pe())
put("bulk", "eps", w.eps())
put("text", "prose", b"The quick brown fox jumps over the lazy dog.\n" * 40)
put("kvsig", "records", record(b"kva", b"application/x-kva", b"KVALPHA", 0)
    + record(b"kvb", b"application/x-kvb", b"KVB", 4, b"TAIL", 100) + b"junk" + record(b"x", b"y/z", b"Q", 0))


def tga(width, height, footer=False):
    out = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0)
    out += bytes((i * 7) & 0xFF for i in range(width * height * 3))
    return out + (bytes(8) + b"TRUEVISION-XFILE.\0" if footer else b"")


def pcx(width, height, planes):
    out = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, width - 1, height - 1, 72, 72) + bytes(48)
    out += struct.pack("<BBHH", 0, planes, width, 1) + bytes(58)
    for line in range(height * planes):
        out += bytes((0xC0 | width, line & 0xFF)) if width < 64 else bytes(width)
    return out + (b"\x0c" + bytes(range(256)) * 3 if planes == 1 else b"")


put("tga", "truecolour", tga(12, 8))
put("tga", "footer", tga(4, 4, True))
put("pcx", "palette", pcx(20, 6, 1))
put("pcx", "three-planes", pcx(20, 6, 3))
put("textend", "xml", b'<?xml version="1.0"?>\n<!-- c --><a x=">"><b/><![CDATA[</a>]]><!DOCTYPE q [<!ENTITY e "x">]>'
    b"<?pi?></a>\r\n" + bytes(40))
put("textend", "html", b"<HTML><body><p>text<br></p></body></html >\n" + bytes(40))
put("textend", "utf8", "Größe und Länge: ÄÖÜ\n".encode() * 30 + b"\xff\xfe" + bytes(8))
put("bulk", "xml", b'<?xml version="1.0"?>\n<list><item/></list>\n')
put("bulk", "tga", tga(12, 8))
put("bulk", "pcx", pcx(20, 6, 1))
