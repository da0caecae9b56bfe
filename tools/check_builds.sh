#!/bin/sh
# The builds others run: every build type with g++ and with clang, tests included and
# warnings as errors; then a packager's plain Release build without GoogleTest, which must
# build the tool alone without a single warning and install it.
#
#   tools/check_builds.sh [BUILD_DIR]     (default: build of the source tree)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
JOBS=$(nproc 2>/dev/null || echo 4)

quietly() {  # quietly LOG COMMAND...: runs the command, shows its output only on failure
  log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "check_builds: failed: $*"
    exit 1
  fi
}

for compiler in g++ clang++; do
  for type in Release RelWithDebInfo Debug; do
    dir=$BUILD/matrix/$compiler-$type
    mkdir -p "$BUILD/matrix"
    echo "== $compiler $type"
    quietly "$dir.log" cmake -S "$ROOT" -B "$dir" -DCMAKE_CXX_COMPILER=$compiler \
      -DCMAKE_BUILD_TYPE=$type -DBUILD_TESTING=ON -DKESTRAX_WERROR=ON
    quietly "$dir.log" cmake --build "$dir" -j "$JOBS"
  done
done

for compiler in g++ clang++; do
  dir=$BUILD/packager/$compiler
  echo "== packager's build, $compiler Release, no GoogleTest"
  rm -rf "$dir"
  mkdir -p "$BUILD/packager"
  quietly "$dir.log" cmake -S "$ROOT" -B "$dir" -DCMAKE_CXX_COMPILER=$compiler \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  quietly "$dir-build.log" cmake --build "$dir" -j "$JOBS"
  if grep -q 'warning:' "$dir-build.log"; then
    grep -A5 'warning:' "$dir-build.log"
    echo "check_builds: the packager's build warns"
    exit 1
  fi
  if [ -e "$dir/kestrax_tests" ]; then
    echo "check_builds: tests were built without GoogleTest"
    exit 1
  fi
  quietly "$dir.log" env DESTDIR="$dir/root" cmake --install "$dir" --prefix /usr
  for f in usr/bin/kestrax usr/share/man/man1/kestrax.1.gz \
    usr/share/bash-completion/completions/kestrax usr/share/doc/kestrax/formats.md \
    usr/include/kestrax.h; do
    [ -f "$dir/root/$f" ] || { echo "check_builds: $f was not installed"; exit 1; }
  done
  # The program runs on the library installed beside it.
  library=$(find "$dir/root/usr" -name libkestrax.so.1 | head -n 1)
  [ -n "$library" ] || { echo "check_builds: libkestrax.so.1 was not installed"; exit 1; }
  LD_LIBRARY_PATH=$(dirname "$library") "$dir/root/usr/bin/kestrax" --version
done
