#!/usr/bin/env bash
# Whole-process times of the broad listings against grep writing the same lines:
#   bench/listing_ratio.sh DORV[,OTHER_DORV] HOME [RUNS] [CASES...]
# HOME holds dorv-db2.mdb (search_bench --keep leaves one per size). Each case
# runs dorv (and the other dorv, to compare two builds) and grep in turn, RUNS
# times after one warm-up, and prints the medians in ms and the ratio of each
# dorv to grep. Everything runs under LC_ALL=C.
set -euo pipefail
IFS=, read -r -a dorvs <<<"$1"
dorv="${dorvs[0]}" home="$2" runs="${3:-7}"
shift $(( $# < 3 ? $# : 3 ))
cases=("${@:-broad letter wildcard all free}")
read -r -a cases <<<"${cases[*]}"
export LC_ALL=C TZ=UTC DORV_HOME="$home"
out="$home/listing-ratio.out"
[ -s "$home/export.txt" ] || "$dorv" . /n >"$home/export.txt" </dev/null
[ -s "$home/free.txt" ] || "$dorv" /n /free >"$home/free.txt" </dev/null

ms() {  # the command's wall time in ms, the last output removed untimed
  local start end
  rm -f "$out"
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
  for d in "${dorvs[@]}"; do ms "$d" "${args[@]}" >/dev/null; done
  ms grep -i "$text" "$home/$file" >/dev/null
  times=()
  g=()
  for ((i = 0; i < runs; ++i)); do
    for ((k = 0; k < ${#dorvs[@]}; ++k)); do times[$k]+="$(ms "${dorvs[$k]}" "${args[@]}") "; done
    g+=("$(ms grep -i "$text" "$home/$file")")
  done
  gm=$(printf '%s\n' "${g[@]}" | median)
  line="$name grep_lines_ms $gm"
  for ((k = 0; k < ${#dorvs[@]}; ++k)); do
    dm=$(printf '%s\n' ${times[$k]} | median)
    line+=$(awk -v k="$k" -v d="$dm" -v g="$gm" 'BEGIN {printf " dorv%s_ms %d lines_ratio%s %.2f", k ? k : "", d, k ? k : "", d / g}')
  done
  echo "$line"
  unset times
done
