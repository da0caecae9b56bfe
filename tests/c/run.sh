#!/bin/sh
# Compiles the C test against an installed kestrax (its header, library and pkg-config file)
# and runs it. With a build directory, installs that build into a scratch prefix first; with
# none, uses the kestrax installed on the system.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ $# -gt 0 ]; then
  cmake --install "$1" --prefix "$scratch/prefix" >/dev/null
  PKG_CONFIG_PATH=$(dirname "$(find "$scratch/prefix" -name kestrax.pc)")
  export PKG_CONFIG_PATH
  LD_LIBRARY_PATH=$(pkg-config --variable=libdir kestrax)
  export LD_LIBRARY_PATH
fi
cc -std=c11 -Wall -Wextra -Werror -o "$scratch/library_test" "$here/library_test.c" \
  $(pkg-config --cflags --libs kestrax)
"$scratch/library_test" "$scratch"
# The example program, built the way its comment says, on a container the test left.
cc -std=c11 -Wall -Wextra -Werror -o "$scratch/kxcat" "$here/../../examples/kxcat.c" \
  $(pkg-config --cflags --libs kestrax)
"$scratch/kxcat" "$scratch/two.grp" | grep -q 'sub/two'
[ "$("$scratch/kxcat" "$scratch/two.grp" FIRST.txt)" = hello ]
echo "C library test: passed"
