#!/usr/bin/env bash
# Builds two trees of real ordinary files in DIR, read from this machine, so
# that the benchmarks see the member sizes most files have:
#   headers/  the C headers under /usr/include (*.h, regular files, links
#             left out) of 4 to 64 KiB, in byte order of their paths, the
#             first 3,000, as h0000.h ... (member names are 8.3 names);
#   docs/     real documents of 1 to 64 KiB: the regular files under
#             /usr/share/doc and the manual pages under /usr/share/man, the
#             .gz ones expanded, in byte order of their paths, the first
#             3,000, as d0000.txt ...
# The bytes are the machine's own, so they differ between machines with
# other packages installed; the summary gives the count and the bytes.
# Needs gzip.
#   bench/make_trees.sh DIR
set -euo pipefail
out=${1:?usage: make_trees.sh DIR}
count=3000
mkdir -p "$out"
rm -rf "$out/headers" "$out/docs"
mkdir "$out/headers" "$out/docs"

n=0
while IFS= read -r -d '' f; do
  size=$(stat -c %s "$f")
  [ "$size" -ge 4096 ] && [ "$size" -le 65536 ] || continue
  cp "$f" "$out/headers/$(printf 'h%04d.h' "$n")"
  n=$((n + 1))
  [ "$n" -lt "$count" ] || break
done < <(find /usr/include -type f -name '*.h' -print0 | LC_ALL=C sort -z)

n=0
tmp=$(mktemp "${TMPDIR:-/tmp}/vond.trees.XXXXXX")
trap 'rm -f "$tmp"' EXIT
while IFS= read -r -d '' f; do
  case $f in
    *.gz) gzip -dc "$f" > "$tmp" 2>/dev/null || continue ;;
    *) cp "$f" "$tmp" ;;
  esac
  size=$(stat -c %s "$tmp")
  [ "$size" -ge 1024 ] && [ "$size" -le 65536 ] || continue
  cp "$tmp" "$out/docs/$(printf 'd%04d.txt' "$n")"
  n=$((n + 1))
  [ "$n" -lt "$count" ] || break
done < <(find /usr/share/doc /usr/share/man -type f -print0 | LC_ALL=C sort -z)

for tree in headers docs; do
  printf '%-8s %5d files, %d bytes\n' "$tree" "$(ls "$out/$tree" | wc -l)" \
    "$(du -sb --apparent-size "$out/$tree" | cut -f1)"
done
