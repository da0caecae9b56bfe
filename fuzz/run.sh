#!/bin/sh
# Builds the fuzz target with clang and runs it for SECONDS (default 60) on a seed corpus
# made from the containers the test suite writes.
#
#   fuzz/run.sh [SECONDS]
#
# Works from any directory. Builds in build/fuzz of the source tree (KESTRAX_FUZZ_BUILD
# names another directory); the corpus and the fuzzer's scratch files live in a scratch
# directory that is removed on every way out. Inputs that crash are kept in
# build/fuzz/artifacts.
set -eu

SECONDS_TO_RUN=${1:-60}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KESTRAX_FUZZ_BUILD:-$ROOT/build/fuzz}
# Larger files add little but time per run; the selector byte comes on top.
MAX_SEED=65536

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/kestrax-fuzz-run-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

echo "== building the fuzz target in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRAX_FUZZ=ON -DBUILD_TESTING=ON -DKESTRAX_WERROR=ON >"$SCRATCH/configure.log" ||
  { cat "$SCRATCH/configure.log"; exit 1; }
cmake --build "$BUILD" -j "$(nproc)" \
  --target kestrax kestrax_tests kestrax_formats_doc kestrax_fuzz >"$SCRATCH/build.log" 2>&1 ||
  { tail -n 100 "$SCRATCH/build.log"; exit 1; }
KESTRAX=$BUILD/kestrax

echo "== collecting the files the test suite writes"
mkdir "$SCRATCH/written" "$SCRATCH/corpus" "$SCRATCH/check" "$SCRATCH/jail"
# The damage checks write thousands of mutated containers: the fuzzer makes its own. The
# install that the C library test takes needs targets this build does not make.
if ! (cd "$BUILD" && KESTRAX_SEED_CORPUS=$SCRATCH/written ctest -j "$(nproc)" \
  -E 'SurvivesDamage|c_library_installed' >"$SCRATCH/tests.log" 2>&1 </dev/null); then
  tail -n 100 "$SCRATCH/tests.log"
  echo "fuzz/run.sh: the test suite failed"
  exit 1
fi

# The seed's selector byte n + 1 forces registry row n; 0 detects, 0x80 adds VIEW.
"$BUILD/kestrax_formats_doc" --tsv >"$SCRATCH/registry.tsv"
# Built readers that detection does not try: forced on every file detection rejects.
FORCED_ONLY=$(awk -F '\t' '$3 == 0 && $5 == 1 { print $1 ":" $2 }' "$SCRATCH/registry.tsv")

seed() {  # seed FILE SELECTOR
  # shellcheck disable=SC2059
  { printf "\\$(printf '%03o' "$2")"; cat "$1"; } >"$SCRATCH/corpus/$(basename "$1")-$2"
}

# The family harness keeps a container with its companion as several-SWITCH-HASH, in the
# fuzz target's form behind the selector; the picks are those of kSeveral there.
several_pick() {  # several_pick SWITCH
  case "$1" in
    A51) echo 112 ;;
    LHOG) echo 113 ;;
    MESSIAH) echo 114 ;;
    NAM67) echo 115 ;;
  esac
}

cd "$SCRATCH/check"
files=0
for f in "$SCRATCH"/written/*; do
  [ -f "$f" ] || continue
  case $(basename "$f") in
    several-*)
      sw=$(basename "$f" | cut -d- -f2)
      pick=$(several_pick "$sw")
      if [ -n "$pick" ] && [ "$(wc -c <"$f")" -le "$MAX_SEED" ]; then
        files=$((files + 1))
        seed "$f" "$pick"
        seed "$f" $((pick + 128))
      fi
      continue
      ;;
  esac
  [ "$(wc -c <"$f")" -le "$MAX_SEED" ] || continue
  files=$((files + 1))
  seed "$f" 0
  seed "$f" 128
  name=../written/$(basename "$f")
  if out=$("$KESTRAX" /check "$name" </dev/null 2>/dev/null); then
    sw=$(printf '%s\n' "$out" | tr -d '\r' | sed -n '2s/[[:space:]].*//p')
    row=$(awk -F '\t' -v sw="$sw" '$2 == sw { print $1 }' "$SCRATCH/registry.tsv")
    [ -z "$row" ] || seed "$f" $((row + 1))
  else
    for entry in $FORCED_ONLY; do
      if "$KESTRAX" /check "-${entry#*:}" "$name" </dev/null >/dev/null 2>&1; then
        seed "$f" $((${entry%%:*} + 1))
      fi
    done
  fi
done
echo "   $files files, $(ls "$SCRATCH/corpus" | wc -l) seeds"

echo "== fuzzing for $SECONDS_TO_RUN s"
mkdir -p "$BUILD/artifacts"
if KESTRAX_FUZZ_DIR=$SCRATCH/jail "$BUILD/kestrax_fuzz" "$SCRATCH/corpus" \
  -max_total_time="$SECONDS_TO_RUN" -max_len=$((MAX_SEED + 1)) -timeout=25 \
  -artifact_prefix="$BUILD/artifacts/" -print_final_stats=1 >"$SCRATCH/fuzz.log" 2>&1; then
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$SCRATCH/fuzz.log" || true
else
  tail -n 150 "$SCRATCH/fuzz.log"
  echo "fuzz/run.sh: the fuzzer found a problem; the input is in $BUILD/artifacts"
  exit 1
fi
if [ -n "$(ls -A "$SCRATCH/jail")" ]; then
  echo "fuzz/run.sh: the fuzz target left its scratch directory behind"
  exit 1
fi
