#!/bin/sh
# Rebuilds the seeds of fuzz/corpus/archive_source: a small disk image zipped,
# 7-Zipped, gzipped and in a tar, and its files in zip, tar.gz and cabinet form.
# Run from the repository root.
set -eu
out="$PWD/fuzz/corpus/archive_source"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC PATH="$PATH:/usr/sbin:/sbin"
mkdir -p "$out" "$work/files/SUB"
cd "$work"
printf 'one\r\n' > files/README.TXT
printf 'readme.txt The read-me file\r\nsub A folder\r\n' > files/DESCRIPT.ION
printf 'in\r\n' > files/SUB/IN.TXT
mkfs.fat -C -n SEED disk.img 64 >/dev/null
mcopy -i disk.img files/README.TXT files/DESCRIPT.ION ::/
cp disk.img disk2.img
mlabel -i disk2.img ::SECOND
zip -q -X "$out/images.zip" disk.img disk2.img
7z a -bd -bso0 "$out/image.7z" disk.img
gzip -9 -n -c disk.img > "$out/image.img.gz"
tar -cf - disk.img | xz -c > "$out/image.tar.xz"
(cd files && zip -q -X -r "$out/files.zip" .)
tar -czf "$out/files.tar.gz" -C files .
(cd files && gcab -c "$out/files.cab" README.TXT DESCRIPT.ION)
