#!/usr/bin/env python3
"""The carving check for archives, documents, databases, bulk signatures: the same image, listing,
comparison and benchmark as carving_check.py, with this set's files planted instead of its own.

    bench/carving_check_docs.py --scan-image build/release/bench/scan_image [--size-mib 512] [--seed 1]
                                [--copies 3] [--no-photorec] [--keep]

Files are made here by Debian tools (zip, gzip, tar, ar, rpmbuild, gsf, ImageMagick, sox) and by the
test writers in tests/carving/docs_writers.py. A kind with an exact end must come out byte-identical;
an open one (gzip, tar, bulk types) must start at its block with the right mime, be at least its size
and end before the next planted file.
"""
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests", "carving"))
import carving_check as cc  # noqa: E402
import docs_writers as w  # noqa: E402


def kind(mime, ext, exact):
    return {"mime": mime, "ext": ext, "exact": exact, "carved": True}


FORMATS = {
    "carvtest": cc.FORMATS["carvtest"],
    "zip": kind("application/zip-compressed", "zip", True),
    "docx": kind("application/zip-msword", "docx", True),
    "xlsx": kind("application/zip-msexcel", "xlsx", True),
    "pptx": kind("application/zip-mspowerpoint", "pptx", True),
    "gz": kind("application/x-gzip", "gz", False),
    "tar": kind("application/x-tar", "tar", False),
    "ar": kind("application/x-lib", "lib", True),
    "rpm": kind("application/x-rpm", "rpm", True),
    "doc": kind("application/msword", "doc", True),
    "xls": kind("application/msexcel", "xls", True),
    "rar": kind("archive/rar", "rar", True),
    "lha": kind("archive/lha", "lha", True),
    "rtf": kind("document/rtf", "rtf", True),
    "pst": kind("application/pst", "pst", True),
    "ost": kind("application/ost", "ost", True),
    "mdb": kind("application/mdb", "mdb", True),
    "accdb": kind("application/accdb", "accdb", True),
    "frm": kind("application/x-mysql-frm", "frm", True),
    "dwg": kind("application/x-dwg", "dwg", True),
    "exe": kind("application/x-dll", "dll", False),  # the lowest matching entry, 47, decides
    "pdf": kind("document/pdf", "pdf", False),
    "eps": kind("image/eps", "eps", False),
    "mid": kind("audio/mid", "mid", False),
    "class": kind("application/x-class", "class", False),
    "pcx": kind("image/x-pcx", "pcx", False),
    "au": kind("audio/x-au", "au", False),
    "voc": kind("audio/x-voc", "voc", False),
}


def tool(argv, out, cwd=None, stdin=None):
    subprocess.run(argv, check=True, cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def rpm_package(tmp, rng):
    spec = os.path.join(tmp, "kv.spec")
    with open(spec, "w") as f:
        f.write("Name: kvcheck\nVersion: 1\nRelease: %d\nSummary: t\nLicense: MIT\nBuildArch: noarch\n"
                "%%description\nt\n%%install\nmkdir -p %%{buildroot}/opt\nhead -c %d /dev/urandom > "
                "%%{buildroot}/opt/kv.bin\n%%files\n/opt/kv.bin\n" % (rng.randint(1, 999), rng.randint(1000, 50000)))
    top = os.path.join(tmp, "rpmtop")
    subprocess.run(["rpmbuild", "--quiet", "--define", "_topdir " + top, "-bb", spec], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    folder = os.path.join(top, "RPMS", "noarch")
    name = sorted(os.listdir(folder))[-1]
    data = open(os.path.join(folder, name), "rb").read()
    shutil.rmtree(top)
    return data


def make_set(rng, tmp, copies):
    """This set's files: (kind, bytes)."""
    out = []
    convert = cc.imagemagick()
    for i in range(copies):
        d = os.path.join(tmp, f"set{i}")
        os.makedirs(d)
        members = []
        for k in range(3):
            p = os.path.join(d, f"m{k}.bin")
            with open(p, "wb") as f:
                f.write(rng.randbytes(rng.randint(100, 100000)))
            members.append(p)
        out.append(("zip", tool(["zip", "-X", "-q", "-j", os.path.join(d, "plain.zip")] + members, os.path.join(d, "plain.zip"))))
        tool(["zip", "-X", "-q", "-j", os.path.join(d, "inner.zip")] + members[:2], os.path.join(d, "inner.zip"))
        out.append(("zip", tool(["zip", "-X", "-q", "-j", os.path.join(d, "outer.zip"), os.path.join(d, "inner.zip"),
                                 members[2]], os.path.join(d, "outer.zip"))))
        with open(members[0], "rb") as src:
            out.append(("zip", tool(["sh", "-c", "zip -q " + os.path.join(d, "piped.zip") + " -"],
                                    os.path.join(d, "piped.zip"), stdin=src)))
        for k in ("docx", "xlsx", "pptx"):
            out.append((k, w.office(k)))
        text = os.path.join(d, "text.txt")
        with open(text, "w") as f:
            f.write("line of text %d\n" % rng.randint(0, 10**9) * rng.randint(50, 5000))
        out.append(("gz", tool(["gzip", "-k", "-n", "-f", text], text + ".gz")))
        # One member: each further member header is a tar signature of its own, and a bulk type runs
        # only to the next detection.
        out.append(("tar", tool(["tar", "--format=ustar", "-cf", os.path.join(d, "a.tar"), "-C", d, "text.txt"],
                                os.path.join(d, "a.tar"))))
        objects = []
        for k in range(2):
            c = os.path.join(d, f"f{k}.c")
            with open(c, "w") as f:
                f.write("int kv_%d_%d(int x) { return x * %d; }\n" % (i, k, rng.randint(2, 999)))
            subprocess.run(["cc", "-c", "-o", c[:-2] + ".o", c], check=True)
            objects.append(c[:-2] + ".o")
        out.append(("ar", tool(["ar", "rcs", os.path.join(d, "libkv.a")] + objects, os.path.join(d, "libkv.a"))))
        out.append(("rpm", rpm_package(d, rng)))
        with open(os.path.join(d, "WordDocument"), "wb") as f:
            f.write(rng.randbytes(rng.randint(5000, 60000)))
        with open(os.path.join(d, "Workbook"), "wb") as f:
            f.write(rng.randbytes(rng.randint(5000, 60000)))
        out.append(("doc", tool(["gsf", "createole", os.path.join(d, "w.doc"), os.path.join(d, "WordDocument")],
                                os.path.join(d, "w.doc"))))
        out.append(("xls", tool(["gsf", "createole", os.path.join(d, "b.xls"), os.path.join(d, "Workbook")],
                                os.path.join(d, "b.xls"))))
        out.append(("doc", w.ole2(12, rng.randint(3, 40))))
        if i == 0:
            out.append(("xls", w.ole2(9, 15200, "Workbook")))
        out.append(("rar", w.rar4()))
        for level in range(3):
            out.append(("lha", w.lha(level)))
        out.append(("rtf", w.rtf()))
        out.append(("pst", w.pst(b"M", 512 * rng.randint(8, 64))))
        out.append(("ost", w.pst(b"O", 512 * rng.randint(8, 64))))
        out.append(("mdb", w.mdb(False, 5)))
        out.append(("accdb", w.mdb(True, rng.randint(2, 8))))
        out.append(("frm", w.frm()))
        out.append(("dwg", w.dwg2000()))
        out.append(("dwg", w.dwg2004(rng.randint(2000, 20000))))
        out.append(("exe", w.pe()))
        out.append(("pdf", w.pdf()))
        out.append(("eps", w.eps()))
        out.append(("mid", w.midi()))
        out.append(("class", w.java_class()))
        pcx = os.path.join(d, "p.pcx")
        out.append(("pcx", tool([convert, "-size", "64x48", "plasma:", pcx], pcx)))
        au = os.path.join(d, "s.au")
        out.append(("au", tool(["sox", "-n", "-r", "8000", "-c", "1", au, "synth", "0.5", "sine", "440"], au)))
        voc = os.path.join(d, "s.voc")
        out.append(("voc", tool(["sox", "-n", "-r", "8000", "-c", "1", voc, "synth", "0.5", "sine", "440"], voc)))
    return out


def main():
    copies = 3
    if "--copies" in sys.argv:
        i = sys.argv.index("--copies")
        copies = int(sys.argv[i + 1])
        del sys.argv[i:i + 2]
    missing = [t for t in ("zip", "gzip", "tar", "ar", "cc", "rpmbuild", "gsf", "sox") if not shutil.which(t)]
    if missing:
        sys.exit("tools missing: " + " ".join(missing))
    cc.FORMATS = FORMATS
    cc.make_real_files = lambda rng, tmp, count: make_set(rng, tmp, copies)
    if "--carvtest" not in sys.argv:
        sys.argv += ["--carvtest", "0"]
    return cc.main()


if __name__ == "__main__":
    sys.exit(main())
