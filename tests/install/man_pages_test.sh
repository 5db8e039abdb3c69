#!/bin/bash
# The manual pages as man shows them: the formatter reports nothing, the sections a
# reader looks for are there, and every option that the program's --help lists is
# described on its page.
# Usage: man_pages_test.sh MAN_DIR KEZPACK KEZSFX (MAN_DIR holds kezpack.1 and kezsfx.1)
set -u
man_dir=$1
kezpack=$2
kezsfx=$3
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# check_page PAGE PROGRAM
check_page() {
  local page=$1 program=$2 warnings text options option
  warnings=$(LC_ALL=C MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: the formatter warns: $warnings"
  # Wide enough that no line is broken, so no option is split by a hyphenation.
  text=$(LC_ALL=C MANWIDTH=1000 man -l "$page" 2>&1) || fail "$page: man -l failed: $text"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$page: no section $section"
  done
  options=$("$program" --help | grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z0-9-]*' | sed 's/^[ ,]//' | sort -u)
  [ -n "$options" ] || fail "$program --help lists no options"
  for option in $options; do
    grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|\$)" <<<"$text" ||
      fail "$page: $option (in $(basename "$program") --help) is not described"
  done
  echo "$page: $(wc -l <<<"$text") lines, options checked: $(echo $options)"
}

check_page "$man_dir/kezpack.1" "$kezpack"
check_page "$man_dir/kezsfx.1" "$kezsfx"
[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
