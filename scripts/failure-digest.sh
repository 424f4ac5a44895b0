#!/usr/bin/env bash
# After a failed ctest run: the failing tests' own failure lines, short, at the
# end of the output (where a CI log's tail shows them).
#   scripts/failure-digest.sh <build dir>
set -uo pipefail
log="$1/Testing/Temporary/LastTest.log"
failed="$1/Testing/Temporary/LastTestsFailed.log"
[ -s "$failed" ] && [ -f "$log" ] || exit 0
echo "---- why the failing tests failed ----"
cut -d: -f2- "$failed" | while read -r name; do
  echo "== $name"
  awk -v name="$name" '
    /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); current = $0; next }
    current == name && /Assertion|Abort|terminate called|Segmentation|Failure|Expected|Which is|evaluates to|Value of|Actual|error|ERROR|SUMMARY|Timeout|timed out|FAILED|desktop:/ { print "  " $0 }
  ' "$log" | head -n 24
done
