#!/usr/bin/env bash
# Seeds of the fat_scan target: small FAT12 volumes of mkfs.fat with a folder of files by mtools, as they
# are and formatted again with another layout (larger clusters, one table), their trailing zeros cut.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/seeds/fat_scan"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PATH="$PATH:/usr/sbin:/sbin"
mkdir -p "$out"

# A card of 240 KiB, clusters of one sector: DATA with twelve files written one after another and a folder
# inside it, then the formatter given as arguments over it (none: as it is).
make_card() { # name [mkfs.fat arguments of the second format...]
  local name="$1"; shift
  local img="$work/$name.img"
  rm -f "$img"
  mkfs.fat -F 12 -s 1 -n OLDCARD -C "$img" 240 >/dev/null
  mmd -i "$img" ::/DATA ::/DATA/SUB
  for i in $(seq 0 11); do
    python3 -c "import sys,random; r=random.Random($i); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(900 + 700 * $i)))" >"$work/F$i.BIN"
    mcopy -i "$img" "$work/F$i.BIN" ::/DATA/
  done
  printf 'inner file\n' >"$work/IN.TXT"
  mcopy -i "$img" "$work/IN.TXT" ::/DATA/SUB/
  if [ $# -gt 0 ]; then mkfs.fat -F 12 -n NEWCARD "$@" "$img" >/dev/null; fi
  python3 - "$img" "$out/$name" <<'PY'
import sys
open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read().rstrip(b'\0'))
PY
}

make_card as_written
make_card larger_clusters -s 4
make_card one_table -s 1 -f 1
