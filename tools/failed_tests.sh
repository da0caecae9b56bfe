#!/bin/sh
# After a failed ctest run in the build directory: the first lines of each failed test's
# failure, last, so that a log cut to its tail still tells what failed and where.
set -u
cd "$1" || exit 0
failed=Testing/Temporary/LastTestsFailed.log
log=Testing/Temporary/LastTest.log
[ -f "$failed" ] && [ -f "$log" ] || exit 0
echo "--- the failures again, first lines of each:"
sed 's/^[0-9]*://' "$failed" | while IFS= read -r name; do
  echo "$name:"
  # The test's own output, from its first failure or sanitizer report on.
  awk -v name="$name" '
    /^[0-9]+\/[0-9]+ Testing: / && substr($0, index($0, "Testing: ") + 9) == name { inside = 1; next }
    inside && /^<end of output>/ { exit }
    inside && !shown && (/Failure|ERROR|WARNING: ThreadSanitizer|runtime error|Skipped|Exception/) { shown = 1 }
    inside && shown && lines < 8 { print "  " substr($0, 1, 300); ++lines }
  ' "$log"
done
