#!/usr/bin/env bash
# Whole-process times of the broad listings against grep writing the same lines:
#   bench/listing_ratio.sh DORV HOME [RUNS] [CASES...]
# HOME holds dorv-db2.mdb (search_bench --keep leaves one per size). Each case
# runs dorv and grep in turn, RUNS times after one warm-up, and prints the
# medians in ms and their ratio. Everything runs under LC_ALL=C.
set -euo pipefail
dorv="$1" home="$2" runs="${3:-7}"
shift $(( $# < 3 ? $# : 3 ))
cases=("${@:-broad letter wildcard all free}")
read -r -a cases <<<"${cases[*]}"
export LC_ALL=C TZ=UTC DORV_HOME="$home"
out="$home/listing-ratio.out"
[ -s "$home/export.txt" ] || "$dorv" . /n >"$home/export.txt" </dev/null
[ -s "$home/free.txt" ] || "$dorv" /n /free >"$home/free.txt" </dev/null

ms() {  # the command's wall time in ms
  local start end
  start=$(date +%s%N)
  "$@" >"$out" </dev/null || [ $? -eq 1 ]
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for name in "${cases[@]}"; do
  case "$name" in
    broad) args=(readme /n) text=readme file=export.txt ;;
    letter) args=(e /n) text=e file=export.txt ;;
    wildcard) args=("a?c" /n) text=a.c file=export.txt ;;
    all) args=(. /n) text=. file=export.txt ;;
    free) args=(/n /free) text=. file=free.txt ;;
    *) echo "unknown case $name" >&2; exit 2 ;;
  esac
  ms "$dorv" "${args[@]}" >/dev/null
  ms grep -i "$text" "$home/$file" >/dev/null
  d=() g=()
  for ((i = 0; i < runs; ++i)); do
    d+=("$(ms "$dorv" "${args[@]}")")
    g+=("$(ms grep -i "$text" "$home/$file")")
  done
  dm=$(printf '%s\n' "${d[@]}" | median)
  gm=$(printf '%s\n' "${g[@]}" | median)
  awk -v n="$name" -v d="$dm" -v g="$gm" 'BEGIN {printf "%s dorv_ms %d grep_lines_ms %d lines_ratio %.2f\n", n, d, g, d / g}'
done
