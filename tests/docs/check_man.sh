#!/usr/bin/env bash
# check_man.sh PAGE | DIR: the manual page, or every page of a section
# folder (a .so link read from beside it, as man reads it from its tree),
# renders with no warning from man or groff.
set -euo pipefail
check() {  # check PAGE
  local err
  err=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null) || { echo "$1: $err"; exit 1; }
  [ -z "$err" ] || { echo "warnings from $1:"; echo "$err"; exit 1; }
}
if [ -d "$1" ]; then
  cd "$1/.."
  for page in "$(basename "$1")"/*.*; do check "$page"; done
else
  check "$1"
fi
