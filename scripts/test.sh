#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in a plain build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh

jobs="$(nproc)"
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs" </dev/null

scripts/build.sh build-sanitize -DDORV_SANITIZE=ON -DDORV_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" </dev/null
echo "All tests passed."
