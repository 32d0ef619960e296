#!/usr/bin/env python3
"""The carving check for the audio, chunk-container and video formats: the image of carving_check.py
(random bytes, files at random 512-byte-aligned offsets at least one random sector apart, a manifest)
planted with files made here by ffmpeg, sox and ImageMagick; scan_image carves it with the signature
pre-match off and on; recall per format, extra items and the throughput of scan_image, cat and
photorec on the same image, warm cache.

    bench/carving_check_media.py --scan-image build/release/bench/scan_image [--size-mib 512] [--seed 1]
                                 [--copies 3] [--workdir /tmp/kv_carving_check] [--no-photorec] [--keep]

Needs the Debian packages ffmpeg (with libmp3lame and libvorbis), sox and imagemagick; photorec is
in testdisk.

Every item must be byte-identical except RealMedia: ffmpeg declares its DATA chunk 10 bytes longer
than it writes, so that item is the source plus the 10 bytes that follow it in the image. With the
pre-match on, raw AAC (no signature) is never tried and must give no item.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import carving_check as cc  # noqa: E402

# kind: mime, extension, the tool's argument list ({out} the path), bytes after the source that belong
# to the item.
SINE = ["-f", "lavfi", "-i", "sine=frequency={freq}:duration={secs}"]
VIDEO = ["-f", "lavfi", "-i", "testsrc=size={w}x{h}:rate=25:duration={secs}"]
FF = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]
MEDIA = {
    "mp3_id3v23": ("audio/mp3", "mp3", FF + SINE + ["-c:a", "libmp3lame", "-id3v2_version", "3", "-f", "mp3", "{out}"], 0),
    "mp3_id3v24": ("audio/mp3", "mp3",
                   FF + SINE + ["-c:a", "libmp3lame", "-id3v2_version", "4", "-write_id3v1", "1", "-f", "mp3", "{out}"], 0),
    "aac": ("audio/aac", "aac", FF + SINE + ["-c:a", "aac", "-f", "adts", "{out}"], 0),
    "ogg": ("audio/ogg", "ogg", FF + SINE + ["-c:a", "libvorbis", "-f", "ogg", "{out}"], 0),
    "rm": ("audio/x-rm", "rm", FF + SINE + ["-c:a", "ac3", "-f", "rm", "{out}"], 10),
    "wav": ("audio/wav", "wav", FF + SINE + ["-f", "wav", "{out}"], 0),
    "avi": ("video/avi", "avi", FF + VIDEO + ["-c:v", "mpeg4", "-f", "avi", "{out}"], 0),
    "mov": ("video/quicktime", "mov", FF + VIDEO + ["-c:v", "mpeg4", "-f", "mov", "{out}"], 0),
    "mp4": ("video/mp4", "mp4", FF + VIDEO + ["-c:v", "mpeg4", "-f", "mp4", "{out}"], 0),
    "3gp": ("video/3gpp", "3gp", FF + VIDEO + ["-c:v", "h263", "-s", "176x144", "-f", "3gp", "{out}"], 0),
    "3g2": ("video/3gpp2", "3g2", FF + VIDEO + ["-c:v", "h263", "-s", "176x144", "-f", "3g2", "{out}"], 0),
    "m4a": ("audio/m4a", "m4a", FF + SINE + ["-c:a", "aac", "-f", "ipod", "{out}"], 0),
    "f4v": ("video/f4v", "f4v", FF + VIDEO + ["-c:v", "libx264", "-f", "f4v", "{out}"], 0),
    "mpeg1": ("video/mpeg", "mpg", FF + VIDEO + ["-c:v", "mpeg1video", "-f", "mpeg", "{out}"], 0),
    "mpeg2": ("video/mpeg", "mpg", FF + VIDEO + ["-c:v", "mpeg2video", "-f", "vob", "{out}"], 0),
    "ts": ("video/m2ts", "m2ts", FF + VIDEO + ["-c:v", "mpeg2video", "-f", "mpegts", "{out}"], 0),
    "m2ts": ("video/m2ts", "m2ts",
             FF + VIDEO + ["-c:v", "mpeg2video", "-f", "mpegts", "-mpegts_m2ts_mode", "1", "{out}"], 0),
    "flv": ("video/x-flv", "flv", FF + VIDEO + ["-c:v", "flv", "-f", "flv", "{out}"], 0),
    "asf": ("video/x-ms-asf", "asf", FF + VIDEO + ["-c:v", "wmv2", "-f", "asf", "{out}"], 0),
    "swf": ("video/x-swf", "swf", FF + VIDEO + ["-c:v", "flv", "-f", "swf", "{out}"], 0),
    "mxf": ("video/mxf", "mxf", FF + VIDEO + ["-c:v", "mpeg2video", "-f", "mxf", "{out}"], 0),
    "rifx": ("audio/wav", "wav", ["sox", "-n", "-B", "-t", "wav", "{out}", "synth", "{secs}", "sine", "{freq}"], 0),
    "aiff": ("application/x-aif", "aif", ["sox", "-n", "-t", "aiff", "{out}", "synth", "{secs}", "sine", "{freq}"], 0),
    "jp2": ("image/jp2", "jp2", ["{convert}", "-size", "{w}x{h}", "plasma:", "jp2:{out}"], 0),
}


def make_media(rng, tmp, copies):
    convert = cc.imagemagick()
    out = []
    for kind, (_, _, argv, _) in MEDIA.items():
        for i in range(copies):
            path = os.path.join(tmp, f"{kind}{i}.bin")
            # MP3 needs 100 frames: at least about 3 s of sound.
            values = {"out": path, "freq": rng.randint(200, 2000), "secs": rng.randint(3, 8),
                      "w": 16 * rng.randint(4, 20), "h": 16 * rng.randint(3, 15), "convert": convert}
            cc.run([a.format(**values) for a in argv], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            out.append((kind, open(path, "rb").read()))
    return out


def expected(manifest, image):
    """The manifest as the items must come out: RealMedia takes the bytes its header declares."""
    want = []
    with open(image, "rb") as f:
        for e in manifest:
            e = dict(e)
            extra = MEDIA[e["kind"]][3]
            if extra:
                f.seek(e["offset"])
                data = f.read(e["size"] + extra)
                e["size"], e["sha256"] = len(data), hashlib.sha256(data).hexdigest()
            want.append(e)
    return want


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scan-image", required=True)
    ap.add_argument("--size-mib", type=int, default=512)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--copies", type=int, default=3, help="files of each kind")
    ap.add_argument("--workdir", default="/tmp/kv_carving_check")
    ap.add_argument("--no-photorec", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the image")
    args = ap.parse_args()
    for tool in ("ffmpeg", "sox"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed to make the planted files (Debian package {tool})")
    if not cc.imagemagick():
        sys.exit("ImageMagick (package imagemagick) is needed to make the JP2 files")

    cc.FORMATS.clear()
    for kind, (mime, ext, _, _) in MEDIA.items():
        cc.FORMATS[kind] = {"mime": mime, "ext": ext, "exact": True, "carved": True}
    cc.make_real_files = lambda rng, tmp, count: make_media(rng, tmp, count)

    os.makedirs(args.workdir, exist_ok=True)
    image = os.path.join(args.workdir, f"carve_media_{args.size_mib}m_seed{args.seed}.img")
    size = args.size_mib << 20
    manifest = expected(cc.generate(image, size, args.seed, 0, args.copies), image)
    print(f"image {image}: {len(manifest)} files planted")

    def before_pass(prematch):
        # With the pre-match on, raw AAC is never a candidate: no item is the expectation.
        cc.FORMATS["aac"]["carved"] = prematch == "off"

    return cc.check_and_measure(args, image, manifest, size, "carving check (media)", "never tried: 0 expected",
                                before_pass)


if __name__ == "__main__":
    sys.exit(main())
