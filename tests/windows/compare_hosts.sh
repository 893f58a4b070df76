#!/usr/bin/env bash
# Runs the ported host under wine on fixed inputs, and, given the Linux
# build's host, there too: every file either wrote must be the same bytes.
# With no WINE and HOST.exe ("" ""), the Linux host alone.
#   compare_hosts.sh WINE HOST.exe WORKDIR [NATIVE_HOST]
set -euo pipefail
wine=$1 host=$2 work=$3 native=${4:-}
rm -rf "$work" && mkdir -p "$work/inputs"
cd "$work/inputs"
for i in $(seq 1 3000); do echo "line $i of a text that repeats itself, line $i"; done > a.txt
head -c 200000 /dev/urandom > b.bin
printf 'small\r\n' > c.txt
: > e.txt
echo "a name in upper case" > D.TXT
seq 1 500 > f1.dat
seq 501 999 > f2.dat
echo "named by the response file" > g.txt
printf 'g.txt\r\n' > names.rsp
touch -d '2019-07-14 13:37:42' a.txt b.bin c.txt e.txt D.TXT f1.dat f2.dat g.txt
cd "$work"
run() {  # run DIR COMMAND...
  local dir=$1; shift
  cp -p -r inputs "$dir"
  (cd "$dir" && "$@")
}
if [ -z "$host" ]; then
  run linux "$native"
  exit 0
fi
cp "$(dirname "$host")/vondapi.dll" inputs/
run windows "$wine" "$host"
[ -n "$native" ] || { echo "compare_hosts: no Linux build given, outputs not compared"; exit 0; }
run linux "$native"
status=0
for f in data.lzw data.out a.vz a.out t.vnd toc.bin x/a.txt x/b.bin x/e.txt x/d.txt x/f1.dat x/f2.dat x/g.txt; do
  cmp "linux/$f" "windows/$f" || status=1
done
[ $status -eq 0 ] && echo "compare_hosts: the outputs are the Linux build's, byte for byte"
exit $status
