#!/usr/bin/env bash
# Regenerates the seed inputs of the fuzz targets in fuzz/seeds/. Partition tables are made by sfdisk,
# sgdisk and xorriso on small images and cut down to the blocks that hold the table (the targets read
# the rest of the disk as zeros); the text formats are small hand-written samples.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
seeds="$here/seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PATH="$PATH:/usr/sbin:/sbin"

# Copies the first LIMIT bytes of an image without its trailing zero bytes.
cut_image() { # image limit out
  python3 - "$1" "$2" "$3" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()[:int(sys.argv[2])].rstrip(b'\0')
open(sys.argv[3], 'wb').write(data)
PY
}

mkdir -p "$seeds"/{mbr,gpt,apm,badblocks,settings,ini,lang,textreader,deletedclaims}

# ---- MBR: primaries, and an extended partition whose chain holds three logical partitions ----
truncate -s 64K "$work/mbr.img"
printf 'label: dos\nunit: sectors\nstart=2, size=8, type=c\nstart=12, size=12, type=5\nstart=14, size=2, type=83\nstart=17, size=2, type=7\nstart=20, size=2, type=82\nstart=24, size=8, type=af\n' |
  sfdisk -q --no-reread "$work/mbr.img" >/dev/null
cut_image "$work/mbr.img" 65536 "$seeds/mbr/sfdisk-extended.bin"
truncate -s 64K "$work/mbr2.img"
printf 'label: dos\nunit: sectors\nstart=4, size=40, type=7, bootable\nstart=44, size=20, type=83\n' |
  sfdisk -q --no-reread "$work/mbr2.img" >/dev/null
cut_image "$work/mbr2.img" 65536 "$seeds/mbr/sfdisk-primary.bin"

# ---- GPT: three partitions of known types, on 512-byte blocks; a 4096-byte block form by hand ----
truncate -s 256K "$work/gpt.img"
sgdisk -a 1 -n 1:40:79 -t 1:8300 -n 2:80:119 -t 2:0700 -n 3:120:159 -t 3:EF00 -c 1:linux "$work/gpt.img" >/dev/null
cut_image "$work/gpt.img" $((34 * 512)) "$seeds/gpt/sgdisk-three.bin"
python3 - "$seeds/gpt/gpt-4096.bin" <<'PY'
import struct, sys, uuid, zlib
bs = 4096
entries = bytearray(128 * 4)
types = ['0FC63DAF-8483-4772-8E79-3D69D8477DE4', 'EBD0A0A2-B9E5-4433-87C0-68B6B72699C7']
for i, (t, first, last) in enumerate([(types[0], 6, 20), (types[1], 21, 40)]):
    struct.pack_into('<16s16sQQQ', entries, i * 128, uuid.UUID(t).bytes_le, uuid.UUID(int=i + 1).bytes_le, first, last, 0)
header = bytearray(92)
struct.pack_into('<8sIIIIQQQQ16sQIII', header, 0, b'EFI PART', 0x10000, 92, 0, 0, 1, 255, 6, 250,
                 uuid.UUID(int=7).bytes_le, 2, 4, 128, zlib.crc32(entries))
struct.pack_into('<I', header, 16, zlib.crc32(header))
mbr = bytearray(512)
struct.pack_into('<B3xB3xII', mbr, 446, 0, 0xEE, 1, 255)
mbr[510:512] = b'\x55\xaa'
disk = bytearray(bs * 3)
disk[0:512] = mbr
disk[bs:bs + 92] = header
disk[2 * bs:2 * bs + len(entries)] = entries
open(sys.argv[1], 'wb').write(bytes(disk).rstrip(b'\0'))
PY

# ---- Apple partition map: a hybrid ISO's 2048-byte map by xorriso; a 512-byte map by hand ----
mkdir -p "$work/content"
echo hello >"$work/content/hello.txt"
xorriso -as mkisofs -quiet -hfsplus -apm-block-size 2048 -o "$work/hybrid.iso" "$work/content" 2>/dev/null
cut_image "$work/hybrid.iso" $((2048 * 8)) "$seeds/apm/xorriso-hybrid.bin"
python3 - "$seeds/apm/apm-512.bin" <<'PY'
import struct, sys
bs = 512
disk = bytearray(bs * 4)
struct.pack_into('>HHI', disk, 0, 0x4552, bs, 64)
parts = [(b'Apple_partition_map', b'Apple', 1, 63), (b'Apple_HFS', b'Macintosh HD', 8, 40), (b'Apple_RAID', b'raid', 48, 16)]
for i, (kind, name, first, count) in enumerate(parts):
    struct.pack_into('>HHIII32s32s', disk, bs * (i + 1), 0x504D, 0, len(parts), first, count, name, kind)
open(sys.argv[1], 'wb').write(bytes(disk).rstrip(b'\0'))
PY

# ---- Bad-block list files ----
header='Pelmorin Intl. - KORVESTA v5.0 - bad block list'
printf '%s\r\nfromBlock;toBlock;\r\n10;20;\r\n40;40;\r\n100;163;\r\n' "$header" >"$seeds/badblocks/list.txt"
printf '%s\nfromBlock;toBlock;\n5;9;\n\n  \n300;299;\nx;1;\n200;511;trailing\n7;8\n' "$header" >"$seeds/badblocks/damaged.txt"

# ---- Settings (plain text; the target scrambles it) and INI files ----
cp "$root/data/korvesta.ini" "$seeds/settings/defaults.ini"
printf '\xEF\xBB\xBF[main]\r\nlastFolder=/home/user/recovered\r\ncount=0x10\r\n[validation]\r\nOEMEditChecksum=12345\r\n' >"$seeds/settings/user.ini"
cp "$root/data/korvesta.ini" "$seeds/ini/defaults.ini"
printf 'top=before any section\r# comment\n[ Spaced ]\nkey = value with = sign\nhex=$FF\nneg=-9223372036854775808\n[spaced]\nKEY=replaced\n[]\nempty=\n;last' >"$seeds/ini/odd.ini"

# ---- Language files ----
cp "$root/lang/en.lif" "$seeds/lang/en.lif"
printf '[main]\r\ncount={0} of {1} in {2}\r\nprintf=%%d files, %%s left, %%.1f%%%%\r\nbad=%%d %%d %%d %%q\r\nbrand=%%globalproductnameshort%% says hi\\nbye\r\nbig={99999999999}\r\n' >"$seeds/lang/formats.lif"

# ---- Text for the line reader: each kind of line end, and a CR LF split across the 1024-byte chunk ----
printf 'one\ntwo\r\nthree\rstill three\n\nlast without end' >"$seeds/textreader/ends.txt"
python3 - "$seeds/textreader/chunk-border.txt" <<'PY'
import sys
open(sys.argv[1], 'wb').write(b'a' * 1023 + b'\r\n' + b'12;34;\r\n' + b'b' * 1030 + b'\r')
PY
# ---- Claims of deleted files (8 bytes each: kind, three rank parts, first, count, a second run) ----
python3 - "$seeds/deletedclaims" <<'PY'
import sys
out = sys.argv[1]
def claim(kind, r0, r1, r2, first, count, extra=0, last=0):
    return bytes([kind, r0, r1, r2, first, count, extra, last])
seeds = {
    # The later keeps what both claim; a tie; an unknown time beside a known one.
    'overlap.bin': claim(1, 1, 0, 0, 10, 5) + claim(1, 3, 0, 0, 14, 5),
    'tie.bin': claim(1, 2, 1, 0, 10, 5) + claim(1, 2, 1, 0, 12, 5) + claim(1, 2, 2, 1, 16, 3),
    'unknown.bin': claim(0, 0, 0, 0, 10, 5) + claim(1, 3, 0, 0, 12, 2) + claim(9, 1, 0, 0, 40, 4, 0x41, 0x33),
    # A listing among files; runs near the end of the numbers, one of them reaching past it.
    'listing.bin': claim(0x31, 0, 0, 0, 20, 2) + claim(1, 3, 2, 1, 18, 6) + claim(0x39, 0, 0, 0, 21, 1),
    'huge.bin': claim(0xC1, 1, 0, 0, 9, 255) + claim(0x41, 2, 0, 0, 3, 2, 2, 0x20) + claim(0x81, 0, 0, 0, 0, 255, 3, 0x7F),
}
for name, data in seeds.items():
    open(f'{out}/{name}', 'wb').write(data)
PY
ls -la "$seeds"/*
