#!/usr/bin/env bash
# Builds the benchmarks' corpus in DIR (default ./corpus): six inputs of
# 20 MiB, the same bytes on every machine (see make_corpus.cpp for what each
# holds).  Compiles the generator with the system's C++ compiler into a
# temporary directory and runs it; takes a few seconds.
#   bench/make_corpus.sh [DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-corpus}
mkdir -p "$out"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vond.corpus.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -o "$tmp/make_corpus" "$here/make_corpus.cpp"
"$tmp/make_corpus" "$out"
