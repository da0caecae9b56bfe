#!/bin/sh
# Builds a small GRP container in a scratch directory and shows what kestrax does with it.
set -eu
KESTRAX=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrax-demo-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# A 32-bit little-endian number as four bytes.
le32() {
  printf "\\$(printf '%03o' $(($1 & 255)))\\$(printf '%03o' $((($1 >> 8) & 255)))"
  printf "\\$(printf '%03o' $((($1 >> 16) & 255)))\\$(printf '%03o' $((($1 >> 24) & 255)))"
}
# A name in a 12-byte field padded with zero bytes.
name12() {
  printf '%s' "$1"
  i=${#1}
  while [ "$i" -lt 12 ]; do printf '\000'; i=$((i + 1)); done
}

README="Welcome to the demo level."
MAP="E1M1: 64x64 tiles, 3 monsters"
{
  printf 'ZephyrOrbits'
  le32 2
  name12 README.TXT; le32 ${#README}
  name12 E1M1.MAP; le32 ${#MAP}
  printf '%s' "$README"
  printf '%s' "$MAP"
} > DEMO.GRP

run() {
  echo
  echo "\$ kestrax $*"
  "$KESTRAX" "$@" | tr -d '\r'
  echo
}

run /check DEMO.GRP
run -view DEMO.GRP
mkdir out && cd out
run ../DEMO.GRP
echo
echo "Files extracted into $(pwd):"
for f in *; do printf '  %-12s %s\n' "$f" "$(cat "$f")"; done
