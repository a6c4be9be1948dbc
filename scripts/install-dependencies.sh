#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# packaging use (dpkg-dev for dpkg-shlibdeps, man-db to check the manual pages).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3
  libxxhash-dev
  libtermkey-dev libunibilium-dev  # keys; whether TERM's terminfo entry places the cursor
  libarchive-dev libdsk4-dev  # archives, CD and preservation images
  libgtest-dev libgmock-dev libvterm-dev libbenchmark-dev
  mtools dosfstools
  zip unzip p7zip-full gcab genisoimage tar gzip xz-utils bzip2 zstd lz4 libdsk-utils  # the source fixtures
  plocate  # a peer of the search benchmark
  lintian  # the package check
  bash-completion  # the completion's test
  util-linux mount  # prlimit, setpriv, mount: the reliability campaign
  man-db groff-base dpkg-dev
  clang libclang-rt-14-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then exit 0; fi

export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; then
  "${sudo_cmd[@]}" apt-get update </dev/null
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi
