#!/usr/bin/env bash
# Builds the Debian package of a system install (prefix /usr) and prints its path:
#   scripts/package.sh [build directory, build-package by default]
# The programs count as installed only in the bin directory they were built for,
# so the package is built from its own configuration, not from build/. It gets
# Debian's hardening flags (all of them, bindnow included); other builds keep theirs.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-package}"
flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# CMake reads no CPPFLAGS: they go with the compilers' flags.
cppflags="$(flag CPPFLAGS)"
# Only the package's path goes to standard output.
scripts/build.sh "$dir" -DDORV_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr -DDORV_TESTS=OFF -DDORV_BENCH=OFF \
  -DCMAKE_C_FLAGS="$cppflags $(flag CFLAGS)" -DCMAKE_CXX_FLAGS="$cppflags $(flag CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" >&2
rm -f "$dir"/dorv_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/dorv_*.deb
