#!/bin/sh
# Fails when a build directory that the README names (cmake -B DIR, --build DIR, build/...)
# is not ignored by git. Exit status 77 (skipped) outside a git work tree.
set -u
source_dir=$1
cd "$source_dir" || exit 1
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git work tree"; exit 77; }
directories=$(grep -oE -- '(-B|--build|--install) [^ `]+|(^|[ `(])build/' README.md |
  sed -E 's/^(-B|--build|--install) //; s/^[ `(]//; s|/$||' | sort -u)
[ -n "$directories" ] || { echo "README.md names no build directory"; exit 1; }
failed=0
for directory in $directories; do
  if ! git check-ignore -q --no-index "$directory/kestrax"; then
    echo "not ignored: $directory/ (named in README.md)"
    failed=1
  fi
done
exit $failed
