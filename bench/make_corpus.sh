#!/usr/bin/env bash
# Builds the benchmarks' corpus in DIR (default ./corpus), in a few seconds:
#   - six generated inputs of 20 MiB, the same bytes on every machine (see
#     make_corpus.cpp for what each holds);
#   - manpages.bin, 20 MiB of real text: the troff sources of the manual pages
#     of the Debian packages manpages and manpages-dev (the regular .gz files
#     under /usr/share/man in their file lists, links left out since they
#     repeat a page, in byte order of their paths, expanded and joined); the
#     whole joined again while it is shorter, then cut to 20 MiB;
#   - small/, 5,000 files of 100 to 2,000 bytes cut from manpages.bin.
# The real inputs are the same wherever the same versions of the two packages
# are installed; the summary names the versions and the checksum.
# Needs a C++20 compiler (CXX, default c++), dpkg, gzip, and the two packages
# (bash scripts/deps.sh installs them).
#   bench/make_corpus.sh [DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-corpus}
size=$((20 << 20))
pkgs=(manpages manpages-dev)
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { echo "make_corpus.sh: needs the Debian package $p (bash scripts/deps.sh)" >&2; exit 1; }
done
mkdir -p "$out"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vond.corpus.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -o "$tmp/make_corpus" "$here/make_corpus.cpp"
"$tmp/make_corpus" "$out"

pages=0
: > "$tmp/man.txt"
while IFS= read -r f; do
  [ -L "$f" ] && continue
  # A listed page that is not there was left out at install (a path-exclude
  # of dpkg, as minimal images have): the text would not be the same.
  [ -f "$f" ] || { echo "make_corpus.sh: $f is listed but not installed; reinstall ${pkgs[*]} with manual pages" >&2; exit 1; }
  gzip -dc "$f" >> "$tmp/man.txt"
  pages=$((pages + 1))
done < <(dpkg -L "${pkgs[@]}" | grep -E '^/usr/share/man/.+\.gz$' | LC_ALL=C sort -u)
joined=$(stat -c %s "$tmp/man.txt")
[ "$joined" -gt 0 ] || { echo "make_corpus.sh: no manual pages found" >&2; exit 1; }
: > "$out/manpages.bin"
times=0
while [ "$(stat -c %s "$out/manpages.bin")" -lt "$size" ]; do
  cat "$tmp/man.txt" >> "$out/manpages.bin"
  times=$((times + 1))
done
truncate -s "$size" "$out/manpages.bin"
versions=$(dpkg-query -W -f='${Package} ${Version}, ' "${pkgs[@]}")
printf '%-15s %d bytes: %d pages of %s%d bytes joined, taken %d times and cut\n' manpages.bin "$size" \
  "$pages" "$versions" "$joined" "$times"
printf '%-15s sha256 %s\n' "" "$(sha256sum < "$out/manpages.bin" | cut -d' ' -f1)"
rm -rf "$out/small"
"$tmp/make_corpus" --tree "$out/manpages.bin" "$out/small"
