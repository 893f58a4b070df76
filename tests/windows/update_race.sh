#!/usr/bin/env bash
# Two wine processes add files to one library at once while a third reads
# its table of contents over and over: every call succeeds and the library
# ends up with every file.  Then two threads of one process do the same.
#   update_race.sh WINE update_race.exe WORKDIR
set -euo pipefail
wine=$1 race=$2 work=$3
per=12
rm -rf "$work" && mkdir -p "$work" && cd "$work"
cp "$(dirname "$race")/vondapi.dll" .
"$wine" "$race" read t.vnd stop & reader=$!
"$wine" "$race" add t.vnd a $per & one=$!
"$wine" "$race" add t.vnd b $per & two=$!
status=0
wait $one || status=1
wait $two || status=1
touch stop
wait $reader || status=1
"$wine" "$race" count t.vnd $((2 * per)) || status=1
"$wine" "$race" threads t.vnd $per || status=1
"$wine" "$race" count t.vnd $((4 * per)) || status=1
ls vond.* 2>/dev/null && { echo "update_race: temporary files left behind"; status=1; }
exit $status
