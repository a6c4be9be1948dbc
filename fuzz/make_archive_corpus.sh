#!/bin/sh
# Rebuilds the seeds of fuzz/corpus/archive_source: a small disk image zipped,
# 7-Zipped, gzipped and in a tar, its files in zip, tar.gz and cabinet form, and
# the signatures of both RAR formats. Run from the repository root.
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
# No free tool writes RAR: the signatures alone lead the fuzzer into both readers.
printf 'Rar!\032\007\000\317\220\163\000\000\015\000\000\000\000\000\000\000' > "$out/rar4_signature"
printf 'Rar!\032\007\001\000\063\222\265\345\012\001\005\006\000\005\001\001\200\200\000' > "$out/rar5_signature"
