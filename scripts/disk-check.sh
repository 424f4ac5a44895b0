#!/usr/bin/env bash
# Warns before a build when the disk under a build folder is nearly full, so a
# failed link reads as what it is. Each build folder needs about 3 GB.
#   scripts/disk-check.sh <build dir>
dir="$1"
mkdir -p "$dir"
free_kb="$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')"
if [ -n "$free_kb" ] && [ "$free_kb" -lt $((4 * 1024 * 1024)) ]; then
  echo "warning: only $((free_kb / 1024)) MB free under $dir; a build needs about 3 GB" >&2
fi
exit 0
