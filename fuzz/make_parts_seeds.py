#!/usr/bin/env python3
"""Regenerates the seeds of the targets that walk the pictures a file's structure places: camera-like TIFFs
whose previews lie where their directories, JPEG tiles, maker notes (Nikon, Olympus, Pentax) or a tag's bytes
say, little and big endian, and AIFF recordings whose ID3 chunk (versions 2, 3 and 4) holds a picture."""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def tiny_jpeg(work, seed):
    path = os.path.join(work, f"p{seed}.jpg")
    subprocess.run(["convert", "-seed", str(seed), "-size", "16x16", "plasma:fractal", "-strip", "-quality", "50", path],
                   check=True)
    return open(path, "rb").read()


class Tiff:
    def __init__(self, big):
        self.big = big
        self.e = ">" if big else "<"
        self.b = bytearray((b"MM" if big else b"II") + struct.pack(self.e + "HI", 42, 8))

    def put(self, at, data):
        if len(self.b) < at + len(data):
            self.b.extend(b"\0" * (at + len(data) - len(self.b)))
        self.b[at:at + len(data)] = data

    def dir_bytes(self, entries, nxt=0):
        out = struct.pack(self.e + "H", len(entries))
        for tag, typ, count, value in sorted(entries):
            if typ == 3 and count == 1:
                out += struct.pack(self.e + "HHIHH", tag, typ, count, value, 0)
            else:
                out += struct.pack(self.e + "HHII", tag, typ, count, value)
        return out + struct.pack(self.e + "I", nxt)


def raw(big, note, work):
    t = Tiff(big)
    preview, tile1, tile2 = tiny_jpeg(work, 1), tiny_jpeg(work, 2), tiny_jpeg(work, 3)
    t.put(0xC00, preview)
    t.put(0x800, tile1)
    t.put(0xA00, tile2)
    t.put(0x300, struct.pack(t.e + "II", 0x800, 0xA00) + struct.pack(t.e + "II", len(tile1), len(tile2)))
    t.put(0x200, t.dir_bytes([(259, 3, 1, 7), (324, 4, 2, 0x300), (325, 4, 2, 0x308)]))
    entries = [(330, 4, 1, 0x200), (34665, 4, 1, 0x100)]
    if note == "plain":
        entries += [(513, 4, 1, 0xC00), (514, 4, 1, len(preview))]
    if note == "tag":
        entries += [(46, 7, len(preview), 0xC00)]
    if note == "nikon":
        inner = t.dir_bytes([(0x201, 4, 1, 0xC00 - 0x60A), (0x202, 4, 1, len(preview))])
        head = b"Nikon\0\x02\x10\0\0" + (b"MM\0*" if big else b"II*\0") + struct.pack(t.e + "I", 8)
        body = head + t.dir_bytes([(0x11, 13, 1, 0x40)])
        body += b"\0" * (0x40 + 10 - len(body)) + inner
    elif note == "olympus":
        settings = t.dir_bytes([(0x101, 4, 1, 0xC00 - 0x600), (0x102, 4, 1, len(preview))])
        body = b"OLYMPUS\0" + (b"MM" if big else b"II") + b"\x03\0" + t.dir_bytes([(0x2020, 13, 1, 0x40)])
        body += b"\0" * (0x40 - len(body)) + settings
    elif note == "pentax":
        body = b"AOC\0" + (b"MM" if big else b"II") + t.dir_bytes([(3, 4, 1, len(preview)), (4, 4, 1, 0xC00)])
    else:
        body = b"none"
    t.put(0x600, body)
    t.put(0x100, t.dir_bytes([(37500, 7, len(body), 0x600)]))
    t.put(8, t.dir_bytes(entries))
    return bytes(t.b)


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def aiff(version, work):
    """The recording, its sound padded so that the picture begins at a sector."""
    picture = tiny_jpeg(work, 4)
    for pad in range(1024):
        data = aiff_padded(version, picture, pad)
        if data.find(picture) % 512 == 0:
            return data
    raise RuntimeError("no padding places the picture at a sector")


def aiff_padded(version, picture, pad):
    if version == 2:
        frame = b"\0JPG\x03\0" + picture
        frames = b"PIC" + struct.pack(">I", len(frame))[1:] + frame
    else:
        # Version 3 with a description in UTF-16, version 4 in Latin-1.
        lead = b"\x01image/jpg\0\x03\xff\xfec\0\0\0" if version == 3 else b"\x00image/jpeg\0\x03cc\0"
        frame = lead + picture
        size = syncsafe(len(frame)) if version == 4 else struct.pack(">I", len(frame))
        frames = b"APIC" + size + b"\0\0" + frame
    tag = b"ID3" + bytes([version, 0, 0]) + syncsafe(len(frames) + 64) + frames + b"\0" * 64
    comm = b"COMM" + struct.pack(">IhIh", 18, 1, 32, 16) + b"\x40\x0e\xac\x44" + b"\0" * 6
    sound = bytes(i % 251 for i in range(64 + pad))
    ssnd = b"SSND" + struct.pack(">III", 8 + len(sound), 0, 0) + sound + (b"\0" if len(sound) % 2 else b"")
    chunk = b"ID3 " + struct.pack(">I", len(tag)) + tag + (b"\0" if len(tag) % 2 else b"")
    body = b"AIFF" + comm + ssnd + chunk
    return b"FORM" + struct.pack(">I", len(body)) + body


def main():
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(HERE, "seeds", "kindcheck_cameraraw")
        os.makedirs(out, exist_ok=True)
        for big in (False, True):
            for note in ("plain", "tag", "nikon", "olympus", "pentax"):
                name = f"{note}-{'be' if big else 'le'}.tif"
                open(os.path.join(out, name), "wb").write(raw(big, note, work))
        out = os.path.join(HERE, "seeds", "kindcheck_aiff")
        os.makedirs(out, exist_ok=True)
        for version in (2, 3, 4):
            open(os.path.join(out, f"id3v2{version}.aiff"), "wb").write(aiff(version, work))


if __name__ == "__main__":
    main()
