#!/usr/bin/env bash
# Makes a 1.44M floppy image with a label, a few files, a subdirectory and a
# description file: scripts/make-sample-disk.sh out/sample.img
set -euo pipefail
image="${1:-out/sample.img}"
mkdir -p "$(dirname "$image")"
rm -f "$image"
mkfs.fat -C -F 12 -n WORK1 "$image" 1440 >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
printf 'Read me first.\r\n' >"$tmp/README.TXT"
printf 'echo hello\r\n' >"$tmp/HELLO.BAT"
head -c 20000 /dev/zero >"$tmp/DATA.BIN"
printf 'readme.txt The read-me file\r\nhello.bat Says hello\r\ndocs Old letters\r\n' >"$tmp/DESCRIPT.ION"
export MTOOLS_SKIP_CHECK=1
mcopy -m -i "$image" "$tmp/README.TXT" "$tmp/HELLO.BAT" "$tmp/DATA.BIN" "$tmp/DESCRIPT.ION" ::
mattrib -i "$image" +h ::DESCRIPT.ION
mmd -i "$image" ::DOCS
printf 'Dear friend,\r\n' >"$tmp/LETTER1.TXT"
mcopy -m -i "$image" "$tmp/LETTER1.TXT" ::DOCS
echo "$image"
