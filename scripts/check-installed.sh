#!/usr/bin/env bash
# Runs the dorv and dorvcnvt found on PATH as an installed copy is used: their
# version lines, the Debian package's other files when they come from one, and a
# sample floppy catalogued and searched without a terminal by a user whose
# catalogue must land in ~/.local/share/dorv, never beside the programs.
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

# What the Debian package brings beside the programs, and how they were built.
if package="$(dpkg-query -S "$dorv" 2>/dev/null)"; then
  package="${package%%:*}"
  version="$(dpkg-query -W -f='${Version}' "$package")"
  doc="/usr/share/doc/$package"
  head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$doc/copyright is not in the machine-readable format"
  grep -qx 'License: Expat' "$doc/copyright" || fail "$doc/copyright names no licence"
  newest="$(gzip -dc "$doc/changelog.gz" | head -n 1)"
  [[ $newest == "dorv ($version) "* ]] || fail "the changelog starts '$newest', the package is $version"
  [ -s "$doc/README.md" ] || fail "no $doc/README.md"
  for program in "$dorv" "$bin/dorvcnvt"; do
    sections="$(readelf -S -W "$program")"
    dynamic="$(readelf -d "$program")"
    segments="$(readelf -l -W "$program")"
    symbols="$(readelf --dyn-syms -W "$program")"
    ! grep -q ' \.symtab ' <<<"$sections" || fail "$program is not stripped"
    grep -q BIND_NOW <<<"$dynamic" || fail "$program is not bound at load (-z now)"
    grep -q GNU_RELRO <<<"$segments" || fail "$program has no read-only relocations"
    grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
    grep -Eq ' __[a-z]+_chk' <<<"$symbols" || fail "$program has no fortified calls"
  done
  # The completion as bash-completion finds it, on demand, when "dorv /f" is typed.
  completed="$(bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion dorv &&
    compopt() { :; } && COMP_WORDS=(dorv /f) COMP_CWORD=1 COMP_LINE="dorv /f" COMP_POINT=7 &&
    _dorv dorv /f dorv && echo "${COMPREPLY[*]}"')"
  [ "$completed" = /free ] || fail "bash completes 'dorv /f' to '$completed'"
else
  echo "check-installed: $dorv is from no Debian package: the package's files are not checked" >&2
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
image="$(scripts/make-sample-disk.sh "$home/work.img" work)"
# The DOS bytes and CR LF that the checks below look for, whatever the caller's locale.
user=(env -u DORV_HOME -u XDG_DATA_HOME HOME="$home" LC_ALL=C)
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
# In a UTF-8 locale the same rows are text whose lines end in LF (they hold no byte above 7Fh).
"${user[@]}" LC_ALL=C.UTF-8 setsid -w dorv readme </dev/null >"$home/found-utf8.log" || fail "the search ended with $?"
[ "$(tr -d '\r' <"$home/found.log")" = "$(cat "$home/found-utf8.log")" ] && ! grep -q $'\r' "$home/found-utf8.log" ||
  fail "in C.UTF-8 the search wrote: $(od -c "$home/found-utf8.log" | head -5)"
echo "The installed $dorv works."
