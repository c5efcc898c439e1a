#!/usr/bin/env bash
# Format versions are named in one list (include/kcutil/KcUFormatVersions.h). Refused elsewhere,
# outside strings and comments: a number from 199 to 299 on a line that speaks of a version,
# and one given to a stream writer or a hand-written record. A new threshold goes into the
# list, with its note, and is used by name.
set -euo pipefail
cd "$(dirname "$0")/.."
list=include/kcutil/KcUFormatVersions.h
number='\b(199|2[0-9][0-9])u?\b'
found=$(grep -rnIE --include='*.cpp' --include='*.h' --include='*.cc' '[0-9]' \
          include src tests fuzz bench examples |
        grep -v "^$list:" |
        sed -E 's#^([^:]*:[0-9]+:)#\1 #; s#//.*$##; s#"([^"\\]|\\.)*"#""#g' |
        grep -E "(: .*[Vv]ersion.*$number)|(: .*$number.*[Vv]ersion)|((WriteStream \w+|HandRecord)\($number)" ||
        true)
if [ -n "$found" ]; then
  echo "check-format-versions: format versions written as numbers; name them in $list:" >&2
  echo "$found" >&2
  exit 1
fi
echo "check-format-versions: every format version is named in $list"
