#!/usr/bin/env bash
# Regenerates the seeds of the ext2 deleted-file scan target (fuzz/seeds/ext2_deleted/): small ext2 volumes
# made by mke2fs -d whose files debugfs removes, some of whose blocks a newer file then takes, live or
# deleted as well, cut after their last non-zero byte (the target reads the rest of its disk as zeros).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seeds="$here/seeds/ext2_deleted"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PATH="$PATH:/usr/sbin:/sbin"
mkdir -p "$seeds"

cut_image() { # image out
  python3 - "$1" "$2" <<'PY'
import sys
open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read().rstrip(b'\0'))
PY
}

# Bytes that differ per file.
pattern() { # bytes seed out
  python3 - "$1" "$2" "$3" <<'PY'
import sys
n, x = int(sys.argv[1]), int(sys.argv[2]) * 2654435761 + 1
out = bytearray()
for _ in range(n):
    x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    out.append((x >> 23) & 0xFF)
open(sys.argv[3], 'wb').write(out)
PY
}

mkdir -p "$work/src/dir"
pattern 3000 1 "$work/src/a.bin"
pattern 20000 2 "$work/src/old.bin"
pattern 300 3 "$work/src/dir/x.txt"
pattern 14000 4 "$work/src/dir/y.bin"
pattern 4000 5 "$work/new.bin"
# A file whose data begin after a hole of 16 KiB: its first block pointer is 0.
pattern 2000 6 "$work/tail.part"
truncate -s 16384 "$work/late.bin"
cat "$work/tail.part" >>"$work/late.bin"

# One volume per case, each made afresh: $1 names the seed, the rest are debugfs commands.
make_case() {
  local name="$1"
  shift
  mke2fs -q -F -t ext2 -b 1024 -N 32 -m 0 -E root_owner=0:0 -d "$work/src" "$work/img" 1M
  local old
  old="$(debugfs -R "stat /old.bin" "$work/img" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\).*/\1/p')"
  printf '%s\n' "$@" | sed "s/OLD/$old/g; s#NEW#$work/new.bin#g; s#LATE#$work/late.bin#g" >"$work/commands"
  debugfs -w -f "$work/commands" "$work/img" >/dev/null 2>&1
  cut_image "$work/img" "$seeds/$name.bin"
}

make_case removed 'rm /old.bin' 'rm /dir/y.bin'
make_case taken-by-live 'rm /old.bin' 'seti <OLD>' 'write NEW new.bin' 'freei <OLD>'
make_case taken-by-deleted 'rm /old.bin' 'seti <OLD>' 'write NEW new.bin' 'freei <OLD>' 'rm /new.bin'
make_case deleted-folder 'rm /dir/x.txt' 'rm /dir/y.bin' 'rmdir /dir' 'rm /old.bin'
# Deleted as older drivers delete: the inode keeps its size and pointers, the name stays in its folder's room.
make_case hole-first 'cd /dir' 'write LATE late.bin' 'cd /' 'kill_file /dir/late.bin' 'unlink /dir/late.bin' \
  'kill_file /dir/x.txt' 'unlink /dir/x.txt'
ls -l "$seeds"
