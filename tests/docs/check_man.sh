#!/usr/bin/env bash
# check_man.sh PAGE: the manual page renders with no warning from man or groff.
set -euo pipefail
err=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null) || { echo "$err"; exit 1; }
[ -z "$err" ] || { echo "warnings from $1:"; echo "$err"; exit 1; }
