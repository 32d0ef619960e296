#!/usr/bin/env bash
# Regenerates the seeds of the kind-check targets: small whole files from ffmpeg, Pillow and Ghostscript,
# each also with a cluster of another file's bytes in its middle, and the carved-file check's seeds (the
# same files behind a byte that picks the kind, some followed by other data).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seeds="$here/seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -y -fflags +bitexact "$@"; }
video=(-f lavfi -i testsrc=size=48x32:rate=10:duration=0.5)
other=(-f lavfi -i testsrc2=size=48x32:rate=10:duration=0.5)
# The file with 512 bytes of the other file in its middle.
spliced() {
  local size half
  size=$(stat -c %s "$1"); half=$(( size / 2 / 512 * 512 ))
  { head -c "$half" "$1"; tail -c +$(( half + 1 )) "$2" | head -c 512; tail -c +$(( half + 513 )) "$1"; } > "$3"
}
prefixed() { { printf "\\x$(printf %02x "$1")"; cat "$2"; } > "$3"; }

mkdir -p "$seeds"/{kindcheck_quicktime,kindcheck_pdf,kindcheck_gif,kindcheck_riff,kindcheck_mp3,carvedcheck}
ff "${video[@]}" -c:v libx264 -x264-params slice-max-size=300 -pix_fmt yuv420p "$work/a.mp4"
ff "${other[@]}" -c:v libx264 -pix_fmt yuv420p "$work/b.mp4"
ff "${video[@]}" -c:v libx265 -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p -movflags +faststart "$work/h.mp4"
ff "${video[@]}" -f lavfi -i sine=duration=0.5 -c:v libx264 -pix_fmt yuv420p -c:a aac -f mov "$work/a.mov"
cp "$work/a.mp4" "$seeds/kindcheck_quicktime/h264.mp4"
cp "$work/h.mp4" "$seeds/kindcheck_quicktime/hevc-front.mp4"
cp "$work/a.mov" "$seeds/kindcheck_quicktime/audio.mov"
spliced "$work/a.mp4" "$work/b.mp4" "$seeds/kindcheck_quicktime/h264-other-cluster.mp4"

/usr/bin/python3 "$here/../tests/support/kindfiles.py" "$work" 3 a.pdf:3000 b.pdf:3000 a.gif:3000 b.gif:3000 a.wav:3000 a.bmp:3000
printf '%%!PS\n/Times-Roman findfont 9 scalefont setfont\n40 700 moveto (Some words on a page) show showpage\n' > "$work/t.ps"
ps2pdf "$work/t.ps" "$work/t.pdf"
cp "$work/a.pdf" "$seeds/kindcheck_pdf/picture.pdf"
cp "$work/t.pdf" "$seeds/kindcheck_pdf/text.pdf"
spliced "$work/a.pdf" "$work/b.pdf" "$seeds/kindcheck_pdf/picture-other-cluster.pdf"

ff "${video[@]}" "$work/v.gif"
cp "$work/a.gif" "$seeds/kindcheck_gif/still.gif"
cp "$work/v.gif" "$seeds/kindcheck_gif/animated.gif"
spliced "$work/a.gif" "$work/b.gif" "$seeds/kindcheck_gif/still-other-cluster.gif"

ff "${video[@]}" -c:v mjpeg "$work/v.avi"
ff "${other[@]}" -c:v mjpeg "$work/w.avi"
prefixed 0 "$work/v.avi" "$seeds/kindcheck_riff/mjpeg.avi"
spliced "$work/v.avi" "$work/w.avi" "$work/vw.avi"
prefixed 0 "$work/vw.avi" "$seeds/kindcheck_riff/mjpeg-other-cluster.avi"
prefixed 0 "$work/a.wav" "$seeds/kindcheck_riff/pcm.wav"
prefixed 1 "$work/a.bmp" "$seeds/kindcheck_riff/noise.bmp"

/usr/bin/python3 -c "import sys; sys.stdout.buffer.write(b'P6\n48 32\n255\n' + bytes((i * 37 + i // 144 * 11) % 256 for i in range(4608)))" > "$work/p.ppm"
ff -f lavfi -i sine=frequency=440:duration=0.4 -c:a libmp3lame -b:a 64k "$work/a.mp3"
ff -f lavfi -i sine=frequency=620:duration=0.4 -c:a libmp3lame -q:a 6 "$work/b.mp3"
cp "$work/a.mp3" "$seeds/kindcheck_mp3/cbr.mp3"
cp "$work/b.mp3" "$seeds/kindcheck_mp3/vbr.mp3"
spliced "$work/a.mp3" "$work/b.mp3" "$seeds/kindcheck_mp3/cbr-other-cluster.mp3"
prefixed 16 "$work/a.mp3" "$seeds/carvedcheck/a.mp3"
cat "$work/a.mp3" "$work/b.mp3" > "$work/ab.mp3"
prefixed 24 "$work/ab.mp3" "$seeds/carvedcheck/open-a.mp3"

cjpeg -quality 80 -outfile "$work/p.jpg" "$work/p.ppm"
/usr/bin/python3 "$here/../tests/support/kindfiles.py" "$work" 4 p.png:2000 z.zip:2000
head -c 3000 /dev/zero | tr '\0' 'x' > "$work/x"
i=0
for f in p.jpg p.png a.gif z.zip a.pdf a.mp4 v.avi a.bmp; do
  prefixed "$i" "$work/$f" "$seeds/carvedcheck/$f"
  cat "$work/$f" "$work/x" > "$work/more"
  prefixed $(( i + 8 )) "$work/more" "$seeds/carvedcheck/open-$f"
  i=$(( i + 1 ))
done

# The decode's seeds: the same picture in each form cjpeg writes, behind a byte that picks the reader's
# pieces, and one cut short.
mkdir -p "$seeds/jpegdecoder"
for form in base: progressive:-progressive arithmetic:-arithmetic "restarts:-restart 1" gray:-grayscale \
            "progarith:-progressive -arithmetic"; do
  # shellcheck disable=SC2086
  cjpeg -quality 85 ${form#*:} -outfile "$work/d.jpg" "$work/p.ppm"
  prefixed 7 "$work/d.jpg" "$seeds/jpegdecoder/${form%%:*}.bin"
done
head -c 900 "$work/p.jpg" > "$work/cut.jpg"
prefixed 0 "$work/cut.jpg" "$seeds/jpegdecoder/cut.bin"
