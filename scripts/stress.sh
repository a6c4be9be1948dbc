#!/usr/bin/env bash
# The reliability campaign: dorv killed, signalled, starved of disk, locked out,
# fed damaged and hostile catalogues, folders and bytes, run beside itself and for
# a long time; every fuzzer for ten minutes. Prints one line per kind of attack,
# "<what>: <N> tried, <M> survived", and exits 1 when anything did not survive.
#
#   scripts/stress.sh            # the whole campaign (20 minutes on 15 cores; the fuzzers alone take 40 on two)
#   scripts/stress.sh --quick    # smaller counts, 30 s per fuzzer (at most 10 minutes)
#
# The attacks run against the sanitized build, so that a bad read is a failure
# even where the program would have gone on; the long run's memory is measured on
# the plain build, since the sanitizer keeps freed memory aside.
set -uo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = --quick ] && quick=1
scripts/install-dependencies.sh >/dev/null || exit 1

scripts/build.sh build -DDORV_WERROR=ON || exit 1
scripts/build.sh build-sanitize -DDORV_WERROR=ON -DDORV_SANITIZE=ON -DDORV_BENCH=OFF || exit 1
scripts/build.sh build-fuzz -DDORV_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDORV_SANITIZE=ON -DDORV_FUZZ=ON -DDORV_BENCH=OFF -DDORV_TESTS=ON || exit 1

scratch="$(mktemp -d "${TMPDIR:-/var/tmp}/dorv-stress-XXXXXX")"
trap 'umount "$scratch"/*/*/small 2>/dev/null; rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
status=0
summary=()

attack() {
  local name="$1"
  shift
  local log="$scratch/$name.log"
  mkdir -p "$scratch/$name"
  build-sanitize/tests/stress_driver "$name" --dir "$scratch/$name" "$@" </dev/null >"$log" 2>&1 || status=1
  cat "$log"
  summary+=("$(grep -E '^[a-z].*: ([0-9]+ tried|stopped)' "$log" | tail -n 1)")
}

if [ $quick = 1 ]; then
  attack kills --count 20
  attack signals --count 6
  attack faults --count 4
  attack concurrent --count 5
  attack screen
  attack folders --count 20000
  attack catalogues
  attack long --count 100 --dorv "$PWD/build/cataloguer/dorv"
  fuzz_seconds=30
else
  attack kills
  attack signals
  attack faults
  attack concurrent
  attack screen
  attack folders
  attack catalogues
  attack long --dorv "$PWD/build/cataloguer/dorv"
  fuzz_seconds=600
fi

# Each fuzzer from its committed corpus (copied, so what a run finds stays out of
# the repository), as many at once as there are cores; a crash leaves its input in
# the fuzzer's directory, which is then kept.
fuzz_one() {
  local fuzzer="$1" corpus="$2" work="$3"
  local extra=()
  [ "$corpus" = key_decoder ] && extra=(-dict="$PWD/fuzz/key_decoder.dict")
  if (cd "$work" && "$OLDPWD/build-fuzz/fuzz/$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=2048 "${extra[@]}" corpus >log 2>&1); then
    touch "$work/clean"
  fi
}
fuzzers=(fat_volume_fuzzer key_decoder_fuzz wild_pattern_fuzz number_format_fuzz description_fuzz command_line_fuzz
  archive_source_fuzz iso_volume_fuzz preservation_image_fuzz posting_list_fuzz)
for fuzzer in "${fuzzers[@]}"; do
  corpus="${fuzzer%_fuzz}"
  corpus="${corpus%_fuzzer}"
  work="$scratch/fuzz-$corpus"
  mkdir -p "$work/corpus"
  cp fuzz/corpus/"$corpus"/* "$work/corpus/"
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
  fuzz_one "$fuzzer" "$corpus" "$work" &
done
wait
clean=0
inputs=0
for fuzzer in "${fuzzers[@]}"; do
  corpus="${fuzzer%_fuzz}"
  corpus="${corpus%_fuzzer}"
  work="$scratch/fuzz-$corpus"
  runs="$(grep -Eo 'Done [0-9]+ runs' "$work/log" | grep -Eo '[0-9]+' || true)"
  if [ -e "$work/clean" ]; then
    clean=$((clean + 1))
    echo "  $fuzzer: ${runs:-0} inputs in $fuzz_seconds s, clean"
  else
    status=1
    tail -n 30 "$work/log"
    kept="${TMPDIR:-/var/tmp}/dorv-stress-$fuzzer-$$"
    cp -r "$work" "$kept"
    echo "  failed: $fuzzer (its directory kept as $kept)"
  fi
  inputs=$((inputs + ${runs:-0}))
done
summary+=("fuzzing ($fuzz_seconds s each, $inputs inputs): ${#fuzzers[@]} tried, $clean survived")

echo
printf '%s\n' "${summary[@]}"
exit $status
