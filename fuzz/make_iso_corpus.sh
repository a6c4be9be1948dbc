#!/bin/sh
# Rebuilds the seed CDs of fuzz/corpus/iso_volume: small ISO 9660 images made by
# genisoimage with each kind of names, without their empty system area (the
# fuzzer puts it back). Run from the repository root.
set -eu
out=fuzz/corpus/iso_volume
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/cd/Long Folder Name/deeper"
printf 'README.TXT The read-me file\r\n"A long file name.txt" Long\r\n' > "$work/cd/DESCRIPT.ION"
printf 'one\r\ntwo\r\n' > "$work/cd/README.TXT"
printf 'long' > "$work/cd/A long file name.txt"
printf 'deep' > "$work/cd/Long Folder Name/deeper/in.txt"
touch -d '1994-05-07 13:05:00 UTC' "$work/cd"/* "$work/cd/Long Folder Name/deeper/in.txt"
seed() {  # name, then genisoimage's name options
  name="$1"
  shift
  genisoimage -quiet -no-pad -input-charset utf-8 "$@" -V SEED -o "$work/$name.iso" "$work/cd"
  tail -c +32769 "$work/$name.iso" > "$out/$name"
}
seed joliet_rock_ridge -J -R
seed joliet -J
seed rock_ridge -R
seed plain
ls -l "$out"
