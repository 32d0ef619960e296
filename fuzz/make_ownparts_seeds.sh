#!/usr/bin/env bash
# Regenerates the seeds of the checks of a file's own parts and coded data: compound files (Word documents of
# 512- and 4096-byte sectors from the tests' writer), XMP packets (exiftool's, and one of every kind of markup),
# a small photo with an Exif thumbnail and an XMP packet, a song whose tag holds a cover, a Deflate TIFF.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seeds="$here/seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$seeds"/{kindcheck_compound,kindcheck_xmp,contentkind,kindcheck_mp3,kindcheck_tiff}
python3 - "$here/../tests/carving" "$seeds/kindcheck_compound" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
import docs_writers as w
out = sys.argv[2]
open(os.path.join(out, "word97.doc"), "wb").write(w.ole2(9, 3, head=w.WORD97))
open(os.path.join(out, "word97-4096.doc"), "wb").write(w.ole2(12, 1, head=w.WORD97))
PY
convert-im6.q16 -seed 3 -size 48x32 plasma:fractal -quality 60 "$work/photo.jpg"
convert-im6.q16 "$work/photo.jpg" -resize 16x12 -quality 50 "$work/thumb.jpg"
exiftool -q -overwrite_original -Make="KV Camera" "-ThumbnailImage<=$work/thumb.jpg" -XMP-dc:Subject=kv \
  -XMP-dc:Description="a &lt; b" "$work/photo.jpg"
{ printf '\x00'; cat "$work/photo.jpg"; } > "$seeds/contentkind/exif-thumbnail-xmp.bin"
exiftool -q -b -XMP "$work/photo.jpg" > "$seeds/kindcheck_xmp/exiftool.xmp"
printf '%s' '<?xml version="1.0"?><!-- a note --><!DOCTYPE x><x:a xmlns:x="adobe:ns:meta/" b='"'"'c &amp; d'"'"'><e f="&#x41;&#65;"/><![CDATA[<raw>]]>text &lt;</x:a>  ' \
  > "$seeds/kindcheck_xmp/markup.xmp"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 -i "$work/thumb.jpg" -map 0 -map 1 \
  -c:a libmp3lame -b:a 32k -c:v copy -id3v2_version 3 -metadata:s:v comment="Cover (front)" -fflags +bitexact \
  "$seeds/kindcheck_mp3/cover.mp3"
convert-im6.q16 -seed 4 -size 24x16 plasma:fractal -depth 8 -compress Zip -define tiff:rows-per-strip=5 \
  "$seeds/kindcheck_tiff/deflate.tif"
