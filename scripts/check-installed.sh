#!/usr/bin/env bash
# Runs the dorv and dorvcnvt found on PATH as an installed copy is used: their
# version lines, and a sample floppy catalogued and searched without a terminal
# by a user whose catalogue must land in ~/.local/share/dorv, never beside the
# programs.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() {
  echo "check-installed: $*" >&2
  exit 1
}
dorv="$(command -v dorv)" || fail "no dorv on PATH"
bin="$(dirname "$dorv")"
[ "$(dorv --version)" = "dorv 1.30" ] || fail "dorv --version says '$(dorv --version)'"
[ "$(dorvcnvt --version)" = "dorvcnvt 1.30" ] || fail "dorvcnvt --version says '$(dorvcnvt --version)'"
dorvcnvt --help | grep -q '^Usage: dorvcnvt$' || fail "dorvcnvt --help"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
image="$(scripts/make-sample-disk.sh "$home/work.img" work)"
user=(env -u DORV_HOME -u XDG_DATA_HOME HOME="$home")
# Enter for the label; then standard input ends, and every other wait is Esc.
printf '\r' | "${user[@]}" DORV_DRIVE_A="$image" setsid -w dorv /n >"$home/catalogued.log" ||
  fail "cataloguing ended with $?"
[ -f "$home/.local/share/dorv/dorv-db2.mdb" ] || fail "no catalogue in $home/.local/share/dorv"
[ ! -e "$bin/dorv-db2.mdb" ] || fail "a catalogue beside the program in $bin"
# A cataloguing run's plain output is its descriptions; the rows come from the search.
grep -qx $'The read-me file\r' "$home/catalogued.log" ||
  fail "the summary lacks README.TXT's description: $(cat "$home/catalogued.log")"
"${user[@]}" setsid -w dorv readme </dev/null >"$home/found.log" || fail "the search ended with $?"
grep -q '^WORK1       README  .TXT' "$home/found.log" || fail "readme not found: $(cat "$home/found.log")"
echo "The installed $dorv works."
