#!/usr/bin/env bash
# Regenerates the seeds of the audio and video carving targets from ffmpeg, sox and ImageMagick output:
# small whole files where they stay within a few KiB, else their first 4 KiB (the rest of the disk
# reads as zeros, so the walks also meet a cut-off file).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seeds="$here/seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -y -fflags +bitexact "$@"; }
sine=(-f lavfi -i sine=frequency=440:duration=8)
video=(-f lavfi -i testsrc=size=32x32:rate=25:duration=0.2)
cut() { head -c "${3:-4096}" "$work/$1" > "$seeds/$2"; }

mkdir -p "$seeds"/{mp3,aac,ogg,rm,riff,iff,qt,mpeg,m2ts,flv,asf,swf,mxf}
ff "${sine[@]}" -ac 1 -ar 8000 -b:a 8k -c:a libmp3lame -id3v2_version 4 -write_id3v1 1 "$work/low.mp3"
cut low.mp3 mp3/mpeg25-id3.mp3 8192
ff "${sine[@]}" -c:a libmp3lame -id3v2_version 3 "$work/a.mp3"; cut a.mp3 mp3/cut.mp3
ff "${sine[@]}" -ac 1 -ar 8000 -b:a 8k -c:a aac -f adts "$work/a.aac"; cut a.aac aac/adts.aac
ff "${sine[@]}" -ac 1 -ar 8000 -c:a libvorbis "$work/a.ogg"; cut a.ogg ogg/vorbis.ogg 6144
ff "${sine[@]}" -ac 1 -c:a ac3 -f rm "$work/a.rm"; cut a.rm rm/ac3.rm
ff "${sine[@]}" -ac 1 -ar 8000 -t 0.2 "$work/a.wav"; cut a.wav riff/pcm.wav
ff "${video[@]}" -c:v mpeg4 "$work/v.avi"; cut v.avi riff/mpeg4.avi
sox -n -B "$work/b.wav" synth 0.05 sine 440; cut b.wav riff/rifx.wav
sox -n "$work/a.aiff" synth 0.05 sine 440; cut a.aiff iff/sound.aiff
ff "${video[@]}" -c:v mpeg4 "$work/v.mp4"; cut v.mp4 qt/mpeg4.mp4
ff "${sine[@]}" -t 0.3 -c:a aac -f ipod "$work/a.m4a"; cut a.m4a qt/aac.m4a
convert-im6.q16 -size 16x16 gradient:red-blue "$work/i.jp2"; cut i.jp2 qt/picture.jp2
ff "${video[@]}" -c:v mpeg1video -f mpeg "$work/v.mpg"; cut v.mpg mpeg/mpeg1.mpg
ff "${video[@]}" -c:v mpeg2video -f vob "$work/v.vob"; cut v.vob mpeg/mpeg2.vob
ff "${video[@]}" -c:v mpeg2video -f mpegts "$work/v.ts"; cut v.ts m2ts/plain.ts
ff "${video[@]}" -c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1 "$work/v.m2ts"; cut v.m2ts m2ts/bdav.m2ts
ff "${video[@]}" -c:v flv -f flv "$work/v.flv"; cut v.flv flv/sorenson.flv
ff "${video[@]}" -c:v wmv2 -f asf "$work/v.asf"; cut v.asf asf/wmv.asf
ff "${video[@]}" -c:v flv -f swf "$work/v.swf"; cut v.swf swf/flash.swf
ff -f lavfi -i testsrc=size=32x32:rate=25:duration=0.08 -c:v mpeg2video -f mxf "$work/v.mxf"; cut v.mxf mxf/op1a.mxf
