#!/usr/bin/env bash
# Installs what is needed, builds, makes a sample floppy image and runs dorv on it
# in this terminal (its help page until cataloguing is built).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
scripts/build.sh build
image="$(scripts/make-sample-disk.sh out/sample.img)"
mkdir -p out/home
export DORV_HOME="$PWD/out/home" DORV_DRIVE_A="$PWD/$image"
exec build/cataloguer/dorv "${@:-/?}"
