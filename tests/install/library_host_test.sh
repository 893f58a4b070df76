#!/usr/bin/env bash
# library_host_test.sh PROGRAM: the example host adds a compressible and an
# incompressible file to a new library, lists it (one member compressed, one
# stored, sizes as the files'), and extracts one member elsewhere, which must
# come back byte for byte with its file's date.
set -euo pipefail
host=$(realpath "$1")
fail() { echo "library_host_test: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vond-host-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/out"
cd "$work/src"
for i in $(seq 200); do echo "line $i of a text that repeats itself"; done > notes.txt
head -c 3000 /dev/urandom > noise.bin
touch -d '2001-02-03 04:05:06' notes.txt

"$host" add ../demo.vnd notes.txt noise.bin
listing=$("$host" list ../demo.vnd)
echo "$listing"
grep -Eq "^ +$(stat -c %s notes.txt) +[0-9]+  LZW +2001-02-03 04:05:06  notes\.txt$" <<<"$listing" ||
  fail "notes.txt is not listed as a compressed member of its size and date"
grep -Eq "^ +3000 +3000  stored .* noise\.bin$" <<<"$listing" || fail "noise.bin is not listed as stored"
grep -q '^2 members$' <<<"$listing" || fail "the count is not 2"

cd "$work/out"
"$host" extract ../demo.vnd notes.txt
cmp notes.txt ../src/notes.txt
[ "$(stat -c %Y notes.txt)" = "$(stat -c %Y ../src/notes.txt)" ] || fail "the date was not restored"
[ ! -e noise.bin ] || fail "a member that was not named was extracted"
! "$host" list ../src/notes.txt 2>/dev/null || fail "a file that is no library was listed"
echo "library_host_test: OK"
