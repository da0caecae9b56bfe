#!/bin/sh
# Fails when groff has anything to say about the man page: every warning counts.
# Exit status 77 (skipped) when groff is not installed.
set -u
command -v groff >/dev/null 2>&1 || { echo "groff not found: the man page is not checked"; exit 77; }
page=$1
[ -r "$page" ] || { echo "cannot read $page"; exit 1; }
messages=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1) || { printf '%s\n' "$messages"; exit 1; }
if [ -n "$messages" ]; then
  printf '%s\n' "$messages"
  exit 1
fi
