#!/usr/bin/env bash
# The page in headless Chromium against the native tool (bench/web_bench.js):
# listing and testing libraries of about 20 MiB made from the corpus, one of
# generated inputs and one of real ones.  Builds what it needs: the tool
# (build/bench-web-native), the page (emcmake cmake --preset web), the
# corpus (bench/make_corpus.sh) when CORPUS_DIR has none.
#   bench/web_bench.sh [CORPUS_DIR] [ROUNDS]       (default ./corpus, 7 rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=$(realpath -m "${1:-${VOND_CORPUS:-corpus}}")
rounds=${2:-${VOND_ROUNDS:-7}}
jobs=${VOND_JOBS:-8}
cd "$root"
bash scripts/deps.sh
[ -f "$corpus/manpages.bin" ] || bash bench/make_corpus.sh "$corpus"
cmake -S . -B build/bench-web-native -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOND_TESTS=OFF -DVOND_PYTHON=OFF >/dev/null
cmake --build build/bench-web-native -j "$jobs" --target vond
emcmake cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"
vond=$root/build/bench-web-native/cli/vond

work=$(mktemp -d "${TMPDIR:-/tmp}/vond-web-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Libraries of about 20 MiB.  Generated: 1 MiB pieces of text, code and a
# dithered picture (compressed) and of noise (stored).  Real: the manual
# pages in 1 MiB pieces, twice (under two names: a library holds no link),
# and the 5,000 small files.
mkdir "$work/gen" "$work/real"
for f in text exe img_dither random; do
  split -b 1M -a 2 -d "$corpus/$f.bin" "$work/gen/${f:0:4}"
done
rm -f "$work"/gen/text{14..19} "$work"/gen/exe{12..19} "$work"/gen/img_{08..19} "$work"/gen/rand{04..19}
split -b 1M -a 2 -d "$corpus/manpages.bin" "$work/real/man"
for f in "$work"/real/man*; do cp "$f" "$work/real/again${f##*/man}"; done
cp "$corpus"/small/* "$work/real/"
(cd "$work/gen" && "$vond" -q add ../generated.lib ./*)
(cd "$work/real" && "$vond" -q add ../real.lib ./*)
node bench/web_bench.js "$vond" build/web/web/vond.html "$rounds" \
  "generated=$work/generated.lib" "real=$work/real.lib"
