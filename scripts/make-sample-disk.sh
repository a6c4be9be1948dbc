#!/usr/bin/env bash
# Makes a 1.44M floppy image of one of three kinds and prints its path:
#   scripts/make-sample-disk.sh out/demo/1-work.img [work|games|unlabelled]
# work: label WORK1, a few files, a subdirectory and a hidden DESCRIPT.ION;
# games: label GAMES, likewise; unlabelled: no volume label and no descriptions.
set -euo pipefail
image="${1:-out/sample.img}"
kind="${2:-work}"
mkdir -p "$(dirname "$image")"
rm -f "$image"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export MTOOLS_SKIP_CHECK=1

# file NAME DATE TEXT: a host file dated as given, to be copied in with -m (NAME may
# be DIR/NAME; the directory is dated by folder).
file() {
  mkdir -p "$(dirname "$tmp/$1")"
  printf '%b' "$3" >"$tmp/$1"
  touch -d "$2" "$tmp/$1"
}
# folder NAME DATE: copies the host directory in with its date.
folder() {
  touch -d "$2" "$tmp/$1"
  mcopy -s -m -i "$image" "$tmp/$1" ::
}

case "$kind" in
  work)
    mkfs.fat -C -F 12 -n WORK1 "$image" 1440 >/dev/null
    file README.TXT '1994-05-07 13:05' 'Read me first.\r\n'
    file HELLO.BAT '1993-11-20 09:30' 'echo hello\r\n'
    head -c 20000 /dev/zero >"$tmp/DATA.BIN" && touch -d '1995-02-14 18:45' "$tmp/DATA.BIN"
    file DESCRIPT.ION '1995-02-14 18:50' \
      'readme.txt The read-me file\r\nhello.bat Says hello\r\ndata.bin Measurements of February\r\ndocs Old letters\r\n'
    mcopy -m -i "$image" "$tmp/README.TXT" "$tmp/HELLO.BAT" "$tmp/DATA.BIN" "$tmp/DESCRIPT.ION" ::
    file DOCS/LETTER1.TXT '1994-12-24 10:00' 'Dear friend,\r\n'
    folder DOCS '1994-12-24 10:05'
    ;;
  games)
    mkfs.fat -C -F 12 -n GAMES "$image" 1440 >/dev/null
    head -c 48000 /dev/urandom >"$tmp/CHESS.EXE" && touch -d '1992-08-01 12:00' "$tmp/CHESS.EXE"
    file CHESS.DOC '1992-08-01 12:10' 'How to play.\r\n'
    file README.1ST '1992-08-02 08:15' 'Start with CHESS.\r\n'
    file DESCRIPT.ION '1992-08-02 08:20' \
      'chess.exe Chess against the computer, ten levels\r\nchess.doc The manual\r\nreadme.1st Read this before playing\r\nsaves Saved games\r\n'
    mcopy -m -i "$image" "$tmp/CHESS.EXE" "$tmp/CHESS.DOC" "$tmp/README.1ST" "$tmp/DESCRIPT.ION" ::
    file SAVES/GAME1.SAV '1993-01-05 20:30' 'e2e4 e7e5\r\n'
    folder SAVES '1993-01-05 20:30'
    ;;
  unlabelled)
    mkfs.fat -C -F 12 "$image" 1440 >/dev/null
    file TAXES94.TXT '1995-04-10 21:00' 'Income and outgoings.\r\n'
    file RECIPES.TXT '1991-06-30 16:20' 'Apple pie.\r\n'
    mcopy -m -i "$image" "$tmp/TAXES94.TXT" "$tmp/RECIPES.TXT" ::
    ;;
  *)
    echo "make-sample-disk.sh: unknown kind $kind (work, games or unlabelled)" >&2
    exit 1
    ;;
esac
if [ "$kind" != unlabelled ]; then mattrib -i "$image" +h ::DESCRIPT.ION; fi
echo "$image"
