#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in a plain build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh

jobs="$(nproc)"
scripts/build.sh build -DDORV_WERROR=ON
ctest --test-dir build --output-on-failure -j "$jobs" </dev/null

scripts/build.sh build-sanitize -DDORV_WERROR=ON -DDORV_SANITIZE=ON -DDORV_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" </dev/null
# The fuzz targets build with clang; their committed seeds and a short run with a fixed
# seed must pass clean (longer runs are made by hand, see docs/architecture.md).
scripts/build.sh build-fuzz -DDORV_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDORV_SANITIZE=ON -DDORV_FUZZ=ON -DDORV_BENCH=OFF -DDORV_TESTS=ON
ctest --test-dir build-fuzz --output-on-failure -R fuzzer_seeds </dev/null
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for corpus in fat_volume key_decoder wild_pattern number_format description command_line archive_source iso_volume preservation_image posting_list; do
  mkdir "$scratch/$corpus"
  cp fuzz/corpus/"$corpus"/* "$scratch/$corpus/"
done
fuzz() {
  local name="$1"
  shift
  if ! (cd "$scratch" && "$OLDPWD/build-fuzz/fuzz/$name" -seed=1 -timeout=10 "$@" >"$name.log" 2>&1); then
    tail -n 40 "$scratch/$name.log"
    echo "$name failed"
    exit 1
  fi
}
fuzz fat_volume_fuzzer -runs=20000 fat_volume
fuzz key_decoder_fuzz -runs=200000 -dict="$PWD/fuzz/key_decoder.dict" key_decoder
fuzz wild_pattern_fuzz -runs=200000 wild_pattern
fuzz number_format_fuzz -runs=200000 number_format
fuzz description_fuzz -runs=100000 description
fuzz command_line_fuzz -runs=100000 command_line
fuzz archive_source_fuzz -runs=30000 archive_source
fuzz iso_volume_fuzz -runs=3000 iso_volume
# Each input that passes the signature check costs a process: fewer runs.
fuzz preservation_image_fuzz -runs=1000 preservation_image
fuzz posting_list_fuzz -runs=200000 posting_list
echo "All tests passed."
