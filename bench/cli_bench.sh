#!/usr/bin/env bash
# Whole commands against their peers on the same trees, in one run:
#   vond add / extract / list  against  zip -1 -r / unzip / unzip -l  and  ar r / ar x / ar t
#   vond compress / expand     against  compress -b12 / uncompress  (one corpus file)
# Trees: 5,000 small files, and the six corpus files.
#   bench/cli_bench.sh CORPUS_DIR [ROUNDS] [VOND]
# CORPUS_DIR holds the six corpus files that bench/make_corpus.sh CORPUS_DIR
# writes (text.bin exe.bin random.bin zeros.bin img_flat.bin img_dither.bin),
# made here when missing. ROUNDS: at least 3 (default 5). VOND: the
# binary (default: a Release build in build/bench, made here).
# Each round runs ours and each peer alternately; the table gives medians of
# the per-round times, the median of the per-round ratios peer/ours (above 1:
# ours is faster) and our rate in MiB/s of file data.
set -euo pipefail
corpus=${1:?usage: cli_bench.sh CORPUS_DIR [ROUNDS] [VOND]}
rounds=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
[ -s "$corpus/img_dither.bin" ] || bash "$root/bench/make_corpus.sh" "$corpus" >/dev/null
corpus=$(cd "$corpus" && pwd)
if [ -n "${3:-}" ]; then
  vond=$(realpath "$3")
else
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOND_TESTS=OFF >/dev/null
  cmake --build "$root/build/bench" --target vond >/dev/null
  vond=$root/build/bench/cli/vond
fi
for tool in zip unzip ar compress uncompress; do
  command -v $tool >/dev/null || { echo "needs $tool (bash scripts/deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vond.bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

# The small tree: 5,000 files of 200 to 4,000 bytes, text-like, deterministic.
mkdir -p "$work/small"
python3 - "$work/small" <<'PY'
import random, sys
rng = random.Random(1)
words = [w.encode() for w in "the of and a to in is you that it he was for on are as with his they at be this have from".split()]
for i in range(5000):
    n = rng.randint(200, 4000)
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    open(f"{sys.argv[1]}/f{i:04d}.txt", "wb").write(out[:n])
PY
# The corpus tree, under 8.3 names as members need.
mkdir -p "$work/corpus"
for pair in text.bin:text.bin exe.bin:exe.bin random.bin:random.bin zeros.bin:zeros.bin \
            img_flat.bin:imgflat.bin img_dither.bin:imgdith.bin; do
  cp "$corpus/${pair%%:*}" "$work/corpus/${pair##*:}"
done

now() { date +%s%N; }
# time_ms CMD...: runs the command in $work, prints its wall time in ms.
time_ms() {
  local t0 t1
  t0=$(now)
  (cd "$work" && "$@" >/dev/null 2>&1) || { echo "failed: $*" >&2; exit 1; }
  t1=$(now)
  echo $(( (t1 - t0) / 1000000 ))
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
bytes_of() { du -sb --apparent-size "$1" | cut -f1; }

printf "%-9s %-7s %-5s %9s  %-12s %9s  %7s  %8s\n" op tree jobs "vond ms" peer "peer ms" "ratio" "MiB/s"
report() {  # report OP TREE JOBS PEER OURS_FILE PEER_FILE BYTES
  local ours peer ratio rate
  ours=$(median < "$5"); peer=$(median < "$6")
  ratio=$(paste "$5" "$6" | awk '{print ($1 > 0 ? $2 / $1 : 0)}' | median)
  rate=$(awk -v b="$7" -v ms="$ours" 'BEGIN {print (ms > 0 ? b / 1048576 / (ms / 1000) : 0)}')
  printf "%-9s %-7s %-5s %9s  %-12s %9s  %7.2f  %8.1f\n" "$1" "$2" "$3" "$ours" "$4" "$peer" "$ratio" "$rate"
}

for tree in small corpus; do
  size=$(bytes_of "$work/$tree")
  for jobs in 1 "$cores"; do
    for op in add extract list; do
      for peer in zip ar; do
        : > "$work/ours.$op.$peer"; : > "$work/peer.$op.$peer"
      done
    done
    for ((r = 0; r < rounds; r++)); do
      rm -f "$work/lib.vl" "$work/lib.zip" "$work/lib.a"
      for peer in zip ar; do
        time_ms "$vond" -q -j "$jobs" add lib.vl "$tree/*" >> "$work/ours.add.$peer"
        rm -f "$work/lib.vl"
        case $peer in
          zip) time_ms zip -q -1 -r lib.zip "$tree" >> "$work/peer.add.zip" ;;
          ar)  time_ms ar rc lib.a $(cd "$work" && ls -d "$tree"/*) >> "$work/peer.add.ar" ;;
        esac
      done
      "$vond" -q add "$work/lib.vl" "$work/$tree/*"
      for peer in zip ar; do
        rm -rf "$work/out"; mkdir "$work/out"
        time_ms "$vond" -q -j "$jobs" extract -d out lib.vl >> "$work/ours.extract.$peer"
        rm -rf "$work/out"; mkdir "$work/out"
        case $peer in
          zip) time_ms unzip -q lib.zip -d out >> "$work/peer.extract.zip" ;;
          ar)  time_ms sh -c 'cd out && ar x ../lib.a' >> "$work/peer.extract.ar" ;;
        esac
        time_ms "$vond" list lib.vl >> "$work/ours.list.$peer"
        case $peer in
          zip) time_ms unzip -l lib.zip >> "$work/peer.list.zip" ;;
          ar)  time_ms ar t lib.a >> "$work/peer.list.ar" ;;
        esac
      done
    done
    for op in add extract list; do
      report "$op" "$tree" "$jobs" "zip -1 -r" "$work/ours.$op.zip" "$work/peer.$op.zip" "$size"
      report "$op" "$tree" "$jobs" "ar" "$work/ours.$op.ar" "$work/peer.$op.ar" "$size"
    done
  done
done

# One corpus file, compressed and expanded as whole commands.
size=$(bytes_of "$work/corpus/text.bin")
: > "$work/oc"; : > "$work/pc"; : > "$work/oe"; : > "$work/pe"
for ((r = 0; r < rounds; r++)); do
  time_ms "$vond" compress -f -o t.vz corpus/text.bin >> "$work/oc"
  time_ms sh -c 'compress -b12 -c corpus/text.bin > t.Z' >> "$work/pc"
  time_ms "$vond" expand -f -o t.out t.vz >> "$work/oe"
  time_ms sh -c 'uncompress -c t.Z > t.out' >> "$work/pe"
done
report compress text.bin - "compress -b12" "$work/oc" "$work/pc" "$size"
report expand text.bin - "uncompress" "$work/oe" "$work/pe" "$size"
