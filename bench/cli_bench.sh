#!/usr/bin/env bash
# Whole commands against their peers on the same trees, in one run:
#   vond add / extract / list / test  against  zip -1 -r / unzip / unzip -l / unzip -t
#                                     and      ar r / ar x / ar t
#   vond compress / expand     against  compress -b12 / uncompress  (each corpus file)
#   replacing every member     against  creating the library, ours and zip's
# Trees: small, the corpus's 5,000 small files of real text; headers and
# docs, 3,000 real files each of this machine (C headers of 4 to 64 KiB,
# documents and manual pages of 1 to 64 KiB: bench/make_trees.sh); corpus,
# the corpus's seven 20 MiB files (six generated, the real manpages.bin).
# VOND_TREES picks some of them (default: all four; "" none); VOND_FILES=0
# leaves out the files' compress and expand (each corpus file, and the real
# text of the two trees and of the packages' licences, /usr/share/doc/*/copyright,
# each joined into one file).  VOND_TREES="headers docs" VOND_FILES=0 runs
# those two trees alone.  VOND_SYNC=1 adds, per tree, extract --sync
# against extract and the synced floor (slow on a real disk: an fsync a
# file).  Beside the peers of
# add and extract, the floor (bench/file_floor): the least system calls of
# reading the tree and writing it as one file, and of writing the tree's
# files (at one thread, and at one a core beside the runs with workers),
# created under their names or, as extraction makes them, unnamed and
# linked once written (floor+link);
# beside compress and expand, `cat` of the file: reading and writing its
# bytes through the page cache and nothing else.
#   bench/cli_bench.sh CORPUS_DIR [ROUNDS] [VOND]
# CORPUS_DIR is what bench/make_corpus.sh CORPUS_DIR writes, made here when
# missing. ROUNDS: at least 3 (default 5). VOND: the binary (default: the
# Release build in build/bench, made here).
# The timing is the harness's: build/bench/bench/time_commands (made here)
# runs ours and the peers as whole processes without a shell, in rotating
# order in every round, and prints medians of the times, the median of the
# per-round ratios peer/ours (above 1: ours is faster) and our rate in MiB/s
# of file data.
set -euo pipefail
corpus=${1:?usage: cli_bench.sh CORPUS_DIR [ROUNDS] [VOND]}
rounds=${2:-5}
[ "$rounds" -ge 3 ] || { echo "rounds raised to 3: fewer give no stable median"; rounds=3; }
root=$(cd "$(dirname "$0")/.." && pwd)
[ -s "$corpus/manpages.bin" ] && [ -d "$corpus/small" ] || bash "$root/bench/make_corpus.sh" "$corpus" >/dev/null
corpus=$(cd "$corpus" && pwd)
build=$root/build/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOND_TESTS=OFF -DVOND_BENCH=ON >/dev/null
targets=(time_commands file_floor)
[ -n "${3:-}" ] || targets+=(vond)
cmake --build "$build" -j "${VOND_JOBS:-8}" --target "${targets[@]}" >/dev/null
timer=$build/bench/time_commands
floor=$build/bench/file_floor
vond=$(realpath "${3:-$build/cli/vond}")
for tool in zip unzip ar compress uncompress; do
  command -v $tool >/dev/null || { echo "needs $tool (bash scripts/deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vond.bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

trees=${VOND_TREES-small headers docs corpus}
cp -r "$corpus/small" "$work/small"
bash "$root/bench/make_trees.sh" "$work"
# The corpus tree, under 8.3 names as members need.
mkdir -p "$work/corpus"
for pair in text.bin:text.bin exe.bin:exe.bin random.bin:random.bin zeros.bin:zeros.bin \
            img_flat.bin:imgflat.bin img_dither.bin:imgdith.bin manpages.bin:manpages.bin; do
  cp "$corpus/${pair%%:*}" "$work/corpus/${pair##*:}"
done
bytes_of() { du -sb --apparent-size "$1" | cut -f1; }
# time_row OP INPUT JOBS BYTES CONTENDER...: one row per peer.
time_row() { "$timer" --rounds "$rounds" --dir "$work" --op "$1" --input "$2" --jobs "$3" --bytes "$4" "${@:5}"; }

"$timer" --header
fresh_out='rm -rf out && mkdir out'
for tree in $trees; do
  size=$(bytes_of "$work/$tree")
  mapfile -t files < <(cd "$work" && ls -d "$tree"/*)
  (cd "$work/$tree" && find . -type f -printf '%s %P\n') > "$work/$tree.list"
  for jobs in 1 "$cores"; do
    # Each add leaves its library for the extractions and listings.
    time_row add "$tree" "$jobs" "$size" \
      --run vond --prepare 'rm -f lib.vl' "$vond" -q -j "$jobs" add lib.vl "$tree/*" ';' \
      --run "zip -1 -r" --prepare 'rm -f lib.zip' zip -q -1 -r lib.zip "$tree" ';' \
      --run "ar r" --prepare 'rm -f lib.a' ar rc lib.a "${files[@]}" ';' \
      --run floor --prepare "rm -f $tree.floor" "$floor" read "$tree.list" "$tree" ';'
    # Replacing every member (with the same bytes) against creating the
    # library anew, ours and zip's each on a row of its own.
    time_row replace "$tree" "$jobs" "$size" \
      --run vond --prepare 'cp lib.vl old.vl' "$vond" -q -j "$jobs" add old.vl "$tree/*" ';' \
      --run "vond create" --prepare 'rm -f new.vl' "$vond" -q -j "$jobs" add new.vl "$tree/*" ';'
    time_row replace:zip "$tree" "$jobs" "$size" \
      --run "zip" --prepare 'cp lib.zip old.zip' zip -q -1 -r old.zip "$tree" ';' \
      --run "zip create" --prepare 'rm -f new.zip' zip -q -1 -r new.zip "$tree" ';'
    time_row extract "$tree" "$jobs" "$size" \
      --run vond --prepare "$fresh_out" "$vond" -q -j "$jobs" extract -d out lib.vl ';' \
      --run unzip --prepare "$fresh_out" unzip -q lib.zip -d out ';' \
      --run "ar x" --prepare "$fresh_out" --cwd out ar x ../lib.a ';' \
      --run floor --prepare "$fresh_out" "$floor" write "$tree.list" out "$jobs" ';' \
      --run "floor+link" --prepare "$fresh_out" "$floor" write "$tree.list" out "$jobs" linked ';'
    # What making every file durable before it takes its name costs, ours
    # and at the floor.
    [ -z "${VOND_SYNC:-}" ] || time_row extract:sync "$tree" "$jobs" "$size" \
      --run vond --prepare "$fresh_out" "$vond" -q -j "$jobs" extract -d out lib.vl ';' \
      --run "vond --sync" --prepare "$fresh_out" "$vond" -q -j "$jobs" extract --sync -d out lib.vl ';' \
      --run "floor+sync" --prepare "$fresh_out" "$floor" write "$tree.list" out "$jobs" synced ';'
    time_row list "$tree" "$jobs" "$size" \
      --run vond "$vond" list lib.vl ';' \
      --run "unzip -l" unzip -l lib.zip ';' \
      --run "ar t" ar t lib.a ';'
    time_row test "$tree" "$jobs" "$size" \
      --run vond "$vond" -j "$jobs" test lib.vl ';' \
      --run "unzip -t" unzip -t lib.zip ';'
  done
done

# Every corpus file, compressed and expanded as whole commands, and the real
# text of the trees and of the licences, each joined.
[ "${VOND_FILES:-1}" != 0 ] || exit 0
cat "$work"/headers/* > "$work/corpus/headers.txt"
cat "$work"/docs/* > "$work/corpus/docs.txt"
(export LC_ALL=C; cat /usr/share/doc/*/copyright 2>/dev/null || true) > "$work/corpus/licences.txt"
for file in text.bin exe.bin random.bin zeros.bin imgflat.bin imgdith.bin manpages.bin headers.txt docs.txt \
            licences.txt; do
  size=$(bytes_of "$work/corpus/$file")
  time_row compress "$file" - "$size" \
    --run vond "$vond" compress -f -o t.vz "corpus/$file" ';' \
    --run "compress -b12" --out t.Z compress -b12 -c "corpus/$file" ';' \
    --run floor --out t.cat cat "corpus/$file" ';'
  time_row expand "$file" - "$size" \
    --run vond "$vond" expand -f -o t.out t.vz ';' \
    --run uncompress --out t.out uncompress -c t.Z ';' \
    --run floor --out t.cat cat "corpus/$file" ';'
done
