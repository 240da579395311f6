#!/usr/bin/env bash
# Seeds for host_fat_fuzz, made with mkfs.fat, sfdisk and mtools into the
# directory $1: small FAT12 and FAT16 volumes with files, nested and
# long-named directories, a deleted file and a label, and a small FAT32
# with its label only (mtools takes a FAT32 this small for FAT12; the
# target's own changes fill it), whole and in partitions (primary and
# logical).  Each seed is the control byte
# (partition and writable choice) and the image.  Nothing when the tools
# are missing.
set -euo pipefail
out=$1
command -v mkfs.fat >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin
command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && command -v sfdisk >/dev/null || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
printf 'hello, world\r\n' >"$work/small.txt"
head -c 5000 /dev/zero | tr '\0' 'Z' >"$work/big.bin"

# fill IMAGE[@@OFFSET]: files, directories, long names, a deleted file, a label
fill() {
  mmd -i "$1" ::/DIR ::/DIR/SUB "::/Long directory"
  mcopy -i "$1" "$work/small.txt" ::/A.TXT
  mcopy -i "$1" "$work/big.bin" ::/DIR/SUB/BIG.BIN
  mcopy -i "$1" "$work/small.txt" "::/Long directory/Mixed Case.txt"
  mcopy -i "$1" "$work/small.txt" ::/GONE.TXT
  mdel -i "$1" ::/GONE.TXT
  mattrib -i "$1" +h +r ::/A.TXT
  mlabel -i "$1" ::FUZZ
}

# seed NAME CONTROL IMAGE: both the read-only and the writable choice
seed() {
  for writable in 0 4; do
    { printf "\\x$(printf %02x $(($2 | writable)))"; cat "$3"; } >"$out/$1-$writable"
  done
}

mkfs.fat -C "$work/f12.img" 160 >/dev/null
fill "$work/f12.img"
seed fat12 0 "$work/f12.img"
mkfs.fat -C -F 16 -s 1 "$work/f16.img" 2200 >/dev/null 2>&1
fill "$work/f16.img"
seed fat16 0 "$work/f16.img"
mkfs.fat -C -F 32 -s 1 -n FUZZ "$work/f32.img" 600 >/dev/null 2>&1
seed fat32 0 "$work/f32.img"

# a disk: FAT12 in partition 1, FAT32 in 2, FAT12 in the first logical partition
truncate -s 1600K "$work/disk.img"
printf 'label: dos\nstart=8, size=600, type=1\nstart=608, size=1200, type=c\nstart=1808, size=1392, type=5\nstart=1816, size=1384, type=1\n' |
  sfdisk -q "$work/disk.img"
mkfs.fat --offset 8 "$work/disk.img" 300 >/dev/null 2>&1
mkfs.fat --offset 608 -F 32 -s 1 -n FUZZ "$work/disk.img" 600 >/dev/null 2>&1
mkfs.fat --offset 1816 "$work/disk.img" 692 >/dev/null 2>&1
fill "$work/disk.img@@4096"
fill "$work/disk.img@@$((1816 * 512))"
seed disk1 1 "$work/disk.img"
seed disk2 2 "$work/disk.img"
seed disk5 3 "$work/disk.img"
