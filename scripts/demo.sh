#!/usr/bin/env bash
# Installs what is needed, builds, makes three sample floppy images and catalogues
# them in this terminal with dorv /mul, the images standing in a disk changer as
# drive A:, into a fresh catalogue in out/home; then searches it. With arguments
# it runs dorv with them instead, over the same images and the kept catalogue
# (scripts/demo.sh /mul, scripts/demo.sh readme).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
scripts/build.sh build
# Fresh images every run: dorv writes a typed label onto the third.
disks=(
  "$(scripts/make-sample-disk.sh out/demo/1-work.img work)"
  "$(scripts/make-sample-disk.sh out/demo/2-games.img games)"
  "$(scripts/make-sample-disk.sh out/demo/3-letters.img unlabelled)"
)
mkdir -p out/home
dorv=build/cataloguer/dorv
export DORV_HOME="$PWD/out/home"
# Relative paths, so that a ":" in the checkout's path cannot split the list.
DORV_DRIVE_A="$(IFS=:; echo "${disks[*]}")"
export DORV_DRIVE_A
if [ "$#" -gt 0 ]; then exec "$dorv" "$@"; fi

rm -f out/home/dorv-db2.mdb
cat <<'EOF'

Dorv will now catalogue three floppy images, one after the other, as if you fed
them to drive A: (dorv /mul). For each disk:
  - the volume label stands in the field on row 3: press Enter to keep it.
    The third disk has no label: type one (say LETTERS) and press Enter;
    Dorv writes it onto the disk.
  - Dorv reads the directory and DESCRIPT.ION and lists the disk's rows with
    their descriptions, then "Total records:".
  - "Insert NEXT disk and press a key or press ESC to EXIT": press Space for
    the next disk, or Esc to stop. After the third disk the drive is empty
    ("Drive A: is not ready."): press Esc.

EOF
if [ -t 0 ]; then read -r -p "Press Enter to start. " _; fi
"$dorv" /mul
echo
if [ -t 0 ]; then read -r -p "Press Enter to search the catalogue for 'readme' (dorv readme). " _; fi
"$dorv" readme
