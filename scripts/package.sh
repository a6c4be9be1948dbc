#!/usr/bin/env bash
# Builds the Debian package of a system install (prefix /usr) and prints its path:
#   scripts/package.sh [build directory, build-package by default]
# The programs count as installed only in the bin directory they were built for,
# so the package is built from its own configuration, not from build/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-package}"
# Only the package's path goes to standard output.
scripts/build.sh "$dir" -DDORV_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr -DDORV_TESTS=OFF -DDORV_BENCH=OFF >&2
rm -f "$dir"/dorv_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/dorv_*.deb
