#!/bin/sh
# Rebuilds the seed disks of fuzz/corpus/fat_volume: small volumes of each kind,
# cut short after their metadata and first clusters, so that the fuzzer starts
# from real boot sectors, FATs and directories. Run from the repository root.
set -eu
out=fuzz/corpus/fat_volume
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC PATH="$PATH:/usr/sbin:/sbin"
mkdir -p "$out"

fill() {  # image [@@offset]
  echo "readme.txt The read-me file" > "$work/d"
  printf 'one\r\ntwo\r\n\032' > "$work/t"
  mlabel -i "$1" ::SEED
  mcopy -i "$1" "$work/t" ::README.TXT
  mcopy -i "$1" "$work/d" ::DESCRIPT.ION
  mattrib -i "$1" +h ::DESCRIPT.ION
  mcopy -i "$1" "$work/t" "::A long file name.txt"
  mcopy -i "$1" "$work/t" ::GONE.TXT
  mmd -i "$1" ::DOCS
  mcopy -i "$1" "$work/t" ::DOCS/IN.TXT
  mdel -i "$1" ::GONE.TXT
}

# first_data_sector of the image's boot sector, in 512-byte sectors.
data_start() {
  od -An -tu1 -j11 -N28 "$1" | tr -s ' \n' ' ' | awk '{
    bps = $1 + 256 * $2; res = $4 + 256 * $5; fats = $6; root = $7 + 256 * $8
    spf = $12 + 256 * $13
    print (res + fats * spf + int((root * 32 + bps - 1) / bps)) * bps / 512 }'
}

mkfs.fat -C -F 12 --invariant "$work/fat12.img" 64 > /dev/null
fill "$work/fat12.img"
cp "$work/fat12.img" "$out/fat12_64k"

mkfs.fat -C -F 16 -s 1 --invariant "$work/fat16.img" 2200 > /dev/null
fill "$work/fat16.img"
head -c $(( ($(data_start "$work/fat16.img") + 8) * 512 )) "$work/fat16.img" > "$out/fat16_cut"

# mtools will not fill a FAT32 volume of fewer than 65525 clusters, so a full-size
# one is filled and then moved into a small one: its reserved sectors, the first
# 16 sectors of each FAT, the first 64 clusters, and a boot sector that says so.
le32() {
  v=$1
  for i in 0 1 2 3; do
    printf "\\$(printf %03o $((v & 255)))"
    v=$((v >> 8))
  done
}
mkfs.fat -C -F 32 -s 1 --invariant "$work/fat32.img" 34000 > /dev/null
fill "$work/fat32.img"
spf=$(od -An -tu4 -j36 -N4 "$work/fat32.img" | tr -d ' ')
small="$out/fat32_small"
reserved=32
dd if="$work/fat32.img" of="$small" bs=512 count=$reserved 2> /dev/null
dd if="$work/fat32.img" of="$small" bs=512 skip=$reserved seek=$reserved count=16 conv=notrunc 2> /dev/null
dd if="$work/fat32.img" of="$small" bs=512 skip=$((reserved + spf)) seek=$((reserved + 16)) count=16 \
  conv=notrunc 2> /dev/null
dd if="$work/fat32.img" of="$small" bs=512 skip=$((reserved + 2 * spf)) seek=$((reserved + 32)) count=64 \
  conv=notrunc 2> /dev/null
for boot in 0 6; do
  le32 $((reserved + 32 + 64)) | dd of="$small" bs=1 seek=$((boot * 512 + 32)) conv=notrunc 2> /dev/null
  le32 16 | dd of="$small" bs=1 seek=$((boot * 512 + 36)) conv=notrunc 2> /dev/null
done

# An MBR in sector 0 and a FAT12 volume in the partition from sector 1.
mkfs.fat -C -F 12 --invariant --offset=1 "$work/mbr.img" 64 > /dev/null
fill "$work/mbr.img@@512"
printf '\200\0\0\0\001\0\0\0\001\0\0\0\200\0\0\0' | dd of="$work/mbr.img" bs=1 seek=446 conv=notrunc 2> /dev/null
printf '\125\252' | dd of="$work/mbr.img" bs=1 seek=510 conv=notrunc 2> /dev/null
cp "$work/mbr.img" "$out/mbr_fat12"

# A 160K floppy without BPB: the media byte FEh opens its FAT.
head -c 3584 /dev/zero > "$out/pre_bpb_160k"
printf '\376\377\377' | dd of="$out/pre_bpb_160k" bs=1 seek=512 conv=notrunc 2> /dev/null
printf '\376\377\377' | dd of="$out/pre_bpb_160k" bs=1 seek=1024 conv=notrunc 2> /dev/null
ls -l "$out"

# A 160K floppy filled as above, in each preservation format dsktrans writes
# that stays small (IMD, TeleDisk, CopyQM and LDBS compress or skip empty sectors).
dsk_out=fuzz/corpus/preservation_image
mkdir -p "$dsk_out"
mkfs.fat -C -F 12 --invariant "$work/floppy.img" 160 > /dev/null
fill "$work/floppy.img"
for type in imd tele copyqm ldbs; do
  dsktrans -itype raw -otype "$type" "$work/floppy.img" "$dsk_out/floppy_$type" > /dev/null
done
ls -l "$dsk_out"
