#!/usr/bin/env bash
# The Windows DLLs under wine against the Linux library, on the corpus: the
# C host bench/api_host.c built three times (Linux, x64 and x86 against
# vondapi.dll), each round running the three in turn, the first moving on by
# one every round; per file and operation the median over the rounds of the
# time ratio wine / Linux (above 1: wine is slower) and the Linux MiB/s.
# Processes, not one process: wine and Linux can't share one.
#   bench/wine_bench.sh [CORPUS_DIR] [ROUNDS]     (default ./corpus, 5)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=$(cd "${1:-${VOND_CORPUS:-corpus}}" && pwd)
rounds=${2:-5}
work=$here/build/wine-bench
mkdir -p "$work"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
lib_only=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVOND_TESTS=OFF -DVOND_CLI=OFF -DVOND_PYTHON=OFF)
build() {  # build NAME [CMAKE ARGS...]
  cmake -S "$here" -B "$work/$1" "${lib_only[@]}" "${@:2}" >/dev/null
  cmake --build "$work/$1" -j "${VOND_JOBS:-8}" --target vondapi >/dev/null
}
build linux
build win64 --toolchain "$here/cmake/toolchains/mingw-x86_64.cmake"
build win32 --toolchain "$here/cmake/toolchains/mingw-i686.cmake"
cc -O2 -std=c11 -I "$here/include" "$here/bench/api_host.c" -o "$work/linux/api_host" -L "$work/linux/api" -lvondapi
x86_64-w64-mingw32-gcc -O2 -std=c11 -I "$here/include" "$here/bench/api_host.c" -o "$work/win64/bin/api_host.exe" \
  -L "$work/win64/api" -lvondapi
i686-w64-mingw32-gcc -O2 -std=c11 -I "$here/include" "$here/bench/api_host.c" -o "$work/win32/bin/api_host.exe" \
  -L "$work/win32/api" -lvondapi
files=()
for f in "$corpus"/*.bin; do files+=("$f"); done
mkdir -p "$work/run"
run() {  # run CONTENDER ROUND
  case $1 in
    linux) (cd "$work/run" && LD_LIBRARY_PATH="$work/linux/api" "$work/linux/api_host" "${files[@]}") ;;
    win64) (cd "$work/run" && wine "$work/win64/bin/api_host.exe" "${files[@]}") ;;
    win32) (cd "$work/run" && wine "$work/win32/bin/api_host.exe" "${files[@]}") ;;
  esac | sed "s/^/$1 $2 /"
}
wine cmd /c exit >/dev/null 2>&1 || true     # the prefix, made before any timing
contenders=(linux win64 win32)
results=$work/results.txt
: > "$results"
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < 3; k++)); do run "${contenders[$(((r + k) % 3))]}" "$r" >> "$results"; done
done
python3 - "$results" <<'PY'
import os, statistics, sys
from collections import defaultdict
t = defaultdict(dict)   # (file, op) -> {(who, round): seconds}
for line in open(sys.argv[1]):
    who, rnd, f, op, s = line.split()
    t[(f, op)][(who, int(rnd))] = float(s)
print(f"{'file':<16}{'operation':<14}{'Linux MiB/s':>12}{'wine64/Linux':>14}{'wine32/Linux':>14}")
for (f, op), runs in sorted(t.items()):
    rounds = sorted({r for _, r in runs})
    mib = os.path.getsize(f) / 2**20
    linux = statistics.median(mib / runs[("linux", r)] for r in rounds)
    ratio = lambda who: statistics.median(runs[(who, r)] / runs[("linux", r)] for r in rounds)
    print(f"{os.path.basename(f):<16}{op:<14}{linux:>12.1f}{ratio('win64'):>14.2f}{ratio('win32'):>14.2f}")
PY
