#!/bin/sh
# Compiles the C test against an installed kestrax (its header, library and pkg-config file)
# and runs it, then builds the example with pkg-config and with CMake's find_package. With a
# build directory, installs that build into a scratch prefix first; with none, uses the
# kestrax installed on the system.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../examples" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=/usr
if [ $# -gt 0 ]; then
  prefix=$scratch/prefix
  cmake --install "$1" --prefix "$prefix" >/dev/null
  PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name kestrax.pc)")
  export PKG_CONFIG_PATH
  LD_LIBRARY_PATH=$(pkg-config --variable=libdir kestrax)
  export LD_LIBRARY_PATH
fi
cc -std=c11 -Wall -Wextra -Werror -o "$scratch/library_test" "$here/library_test.c" \
  $(pkg-config --cflags --libs kestrax)
"$scratch/library_test" "$scratch"

# The example program, built the way its comment says, on a container the test left.
cc -std=c11 -Wall -Wextra -Werror -o "$scratch/kxcat" "$examples/kxcat.c" \
  $(pkg-config --cflags --libs kestrax)
"$scratch/kxcat" "$scratch/two.grp" | grep -q 'sub/two'
[ "$("$scratch/kxcat" "$scratch/two.grp" FIRST.txt)" = hello ]

# And through CMake's find_package.
mkdir -p "$scratch/cmake"
printf '%s\n' 'cmake_minimum_required(VERSION 3.20)' 'project(kxcat C)' \
  'find_package(kestrax REQUIRED)' "add_executable(kxcat $examples/kxcat.c)" \
  'target_link_libraries(kxcat PRIVATE kestrax::kestrax)' >"$scratch/cmake/CMakeLists.txt"
cmake -S "$scratch/cmake" -B "$scratch/cmake/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake/build" >/dev/null
[ "$("$scratch/cmake/build/kxcat" "$scratch/two.grp" sub/TWO)" = abc ]
echo "C library test: passed"
