#!/usr/bin/env bash
# The bash completion of dorv, sourced as bash-completion loads it, on a table of
# command lines: each line's completions, and whether a blank follows.
#   completion_test.sh dorv.bash-completion
set -u
source /usr/share/bash-completion/bash_completion || {
  echo "bash-completion is not installed" >&2
  exit 1
}
source "$1"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# An empty reply makes bash fall back on file names when -o default or
# bashdefault is given: the switches must be all there is.
[[ "$(complete -p dorv)" == "complete -F _dorv dorv" ]] || fail "registered as: $(complete -p dorv)"

# compopt works only while bash itself completes: note what is asked for.
compopt() { [[ "$*" == "-o nospace" ]] && nospace=yes; }

# Splits a command line into words as bash does for completion (":" a word
# break of its own), then calls the completion for the last word, as bash would.
complete_line() {
  local line="$1"
  read -ra COMP_WORDS <<<"$(sed -E 's/:+/ & /g' <<<"$line")"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$line"
  COMP_POINT=${#line}
  COMPREPLY=()
  nospace=no
  _dorv dorv "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

# A file whose name would match, to show that none is offered.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && touch readme

# line | completions, sorted | blank after (no: the cursor stays)
while IFS='|' read -r line expected blank; do
  complete_line "$line"
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')"
  [[ $got == "$expected" ]] || fail "'$line' completes to '$got', not '$expected'"
  [[ -z $expected || $nospace == "$blank" ]] || fail "'$line': nospace is $nospace"
done <<'TABLE'
dorv |--help --version /free /mul /n /v: /y|no
dorv /|/free /mul /n /v: /y|no
dorv /f|/free|no
dorv /m|/mul|no
dorv /v|/v:|yes
dorv /v:||
dorv /v:wor||
dorv /v:work /f|/free|no
dorv /n /|/free /mul /n /v: /y|no
dorv -|--help --version|no
dorv --v|--version|no
dorv /n --h||
dorv re||
dorv /x||
dorv b:||
dorv . > re|readme|no
TABLE

if ((failures)); then
  echo "$failures of the completion's cases failed" >&2
  exit 1
fi
echo "completion: every case passed"
