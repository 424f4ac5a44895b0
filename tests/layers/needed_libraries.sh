#!/usr/bin/env bash
# Checks each test program listed in $1 (lines of "<program> <top layer it
# reaches>"; its link map is <program>.map):
#  - no member of the project's libraries came in for the test framework
#    (it would bring that member's libraries, unused by the code under test);
#  - it needs no library that only a layer above its top layer brings.
set -uo pipefail
list="$1"
# System libraries each layer brings in over the one below it.
platform_only='lib(secret-1|gio-2\.0|gobject-2\.0|atspi|pulse|curl|Xi|Qt6WebSockets)\.so'
ui_only='libQt6(Qml|QmlModels|Quick)\.so'

failed=0
checked=0
while read -r program top; do
  [[ -n "$program" ]] || continue
  name="$(basename "$program")"
  if [[ ! -x "$program" || ! -f "$program.map" ]]; then
    echo "FAIL $name: not built"
    failed=1
    continue
  fi
  checked=$((checked + 1))
  # "Archive member included to satisfy reference by file (symbol)": a member
  # line, then the referring file on the next.
  pulled="$(awk '/^Archive member included/ { on = 1; next }
                 /^(Discarded input sections|Allocating common|Memory map|Merging program properties|As-needed library)/ { on = 0 }
                 on && /^[^ \t]/ { member = $1; if (NF >= 2) ref = $2; else { getline; ref = $1 }
                                     if (ref ~ /lib(gtest|gmock)(_main)?\.a/) print member }' "$program.map" \
            | grep 'liborvane_' | sed 's|.*/||' | sort -u)"
  if [[ -n "$pulled" ]]; then
    echo "FAIL $name links parts of ours only the test framework asked for:" $pulled
    failed=1
  fi
  forbidden=""
  case "$top" in
    Shared) forbidden="$platform_only|$ui_only" ;;
    platform|Helpers|Core) forbidden="$ui_only" ;;
  esac
  if [[ -n "$forbidden" ]]; then
    needed="$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
    above="$(grep -E "^($forbidden)" <<<"$needed")"
    if [[ -n "$above" ]]; then
      echo "FAIL $name reaches $top, yet needs a library of a layer above it:" $above
      failed=1
    fi
  fi
done <"$list"
echo "$checked test programs checked"
exit $failed
