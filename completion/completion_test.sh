#!/bin/bash
# Checks the bash completion against the real program: completion_test.sh SCRIPT KESTRAX
set -u
script=$1
kestrax=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
# shellcheck source=kestrax.bash
source "$script"

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrax-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub
: >DATA.PAK
: >data.grp

failures=0
DEFAULT_WORDBREAKS=$' \t\n"\'><=;|&(:'

# The candidates for the command line up to the cursor, one a line, sorted.
complete_line() {
  local program=$1 line=$2
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _kestrax "$program" "" ""
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
  local line=$1 expected=$2 actual
  actual=$(complete_line "$kestrax" "$line")
  if [[ $actual != "$expected" ]]; then
    printf 'FAIL: %q\n  expected: %q\n  actual:   %q\n' "$line" "$expected" "$actual"
    failures=$((failures + 1))
  fi
}

COMP_WORDBREAKS=$DEFAULT_WORDBREAKS

# Switches, in the case the word began with.
expect "kestrax /gr" "/grp"
expect "kestrax -GR" "-GRP"
expect "kestrax DATA.PAK -idp" "-idpak"
expect "kestrax /li" "/list"
expect "kestrax -VI" $'-VIEW\n-VIEW=D'
expect "kestrax -cr" "-create="
expect "kestrax -view=" "D"
expect "kestrax -VIEW:d" "D"
expect "kestrax /NOSUCH" ""

# Every format switch of the registry, and the four modes.
all=$(complete_line "$kestrax" "kestrax -")
formats=$("$kestrax" /list | tr -d '\r' | tail -n +10 | cut -f 1 | cut -d ' ' -f 1)
expected=$( (printf -- '-%s\n' $formats; printf -- '-%s\n' LIST CHECK VIEW VIEW=D CREATE=) | sort)
if [[ $all != "$expected" || $(wc -l <<<"$all") -ne 110 ]]; then
  echo "FAIL: \"kestrax -\" does not offer exactly the 105 format switches and the 5 modes"
  diff <(echo "$expected") <(echo "$all")
  failures=$((failures + 1))
fi

# Long options.
expect "kestrax --v" "--version"
expect "kestrax --he" "--help"
expect "kestrax --der" "--dereference"
expect "kestrax --mou" $'--mount\n--mount='
long=$(complete_line "$kestrax" "kestrax --")
if ! grep -qx -- --help <<<"$long" || ! grep -qx -- --version <<<"$long" ||
  grep -qv -- '^--' <<<"$long"; then
  echo "FAIL: \"kestrax --\" offers: $long"
  failures=$((failures + 1))
fi

# The values of long options, after "=" or as the next word.
expect "kestrax --list=" $'json\ntsv'
expect "kestrax --list j" "json"
expect "kestrax DATA.PAK --list " $'json\ntsv'
expect "kestrax --grp-signature " "build"
expect "kestrax --directory su" "sub"
expect "kestrax --quiet su" "sub"

# File names: plain, as the value of CREATE, and absolute paths beginning with "/".
expect "kestrax DA" "DATA.PAK"
expect "kestrax su" "sub"
expect "kestrax -CREATE=da" "data.grp"
expect "kestrax /create:su" "sub"
expect "kestrax $work/da" "$work/data.grp"
expect "kestrax /GRP $work/s" "$work/sub"

# A shell whose word breaks leave "=" and ":" in the word gets whole words back.
COMP_WORDBREAKS=$' \t\n"\'><;|&('
expect "kestrax -CREATE=da" "-CREATE=data.grp"
expect "kestrax -view:" "-view:D"
COMP_WORDBREAKS=$DEFAULT_WORDBREAKS

# Without a program to ask, the modes are still offered.
actual=$(complete_line "$work/missing" "kestrax -")
if [[ $actual != $'-CHECK\n-CREATE=\n-LIST\n-VIEW\n-VIEW=D' ]]; then
  echo "FAIL: without the program, \"kestrax -\" offers: $actual"
  failures=$((failures + 1))
fi

((failures == 0)) && echo "bash completion: all cases pass"
exit $((failures > 0))
