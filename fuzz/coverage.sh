#!/usr/bin/env bash
# Line coverage of the fuzz targets over corpora, by llvm-cov: each target's
# replay driver runs its corpus once in a coverage build, and the lines of
# library/, io/, platform/, engine/ and api/ it reached are summed per
# folder (the decoder and the encoder also on their own), per target and
# for all targets together.
#   fuzz/coverage.sh BUILD CORPORA [OUT]
# BUILD is a coverage build of the replay drivers (README.md, Fuzzing);
# CORPORA holds <target>/ folders (fuzz/corpus, or a campaign's corpus).
# LLVM_VERSION picks llvm-profdata-N and llvm-cov-N (default 14).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILD CORPORA [OUT]" >&2; exit 2; }
build=$(cd "$1" && pwd); corpora=$(cd "$2" && pwd); out=${3:-$build/coverage}
v=${LLVM_VERSION:-14}
profdata=llvm-profdata-$v cov=llvm-cov-$v
mkdir -p "$out"
export TMPDIR=${TMPDIR:-$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp )}
targets=(decompress_fuzzer roundtrip_fuzzer expand_file_fuzzer library_fuzzer capi_fuzzer compress_file_fuzzer recover_fuzzer
         recover_truth_fuzzer fault_fuzzer platform_fuzzer)
# The C interface's targets reach the shared library: its lines count too.
objects() { [ "$1" = capi_fuzzer ] || [ "$1" = compress_file_fuzzer ] && echo "-object $build/api/libvondapi.so"; true; }

summary() {  # summary REPORT: covered/lines per folder, and the two engines
  awk '
    $1 ~ /^(library|io|platform|engine|api)\// && NF >= 10 {
      split($1, p, "/"); lines[p[1]] += $8; miss[p[1]] += $9
      if ($1 == "engine/decomp_run.h" || $1 == "engine/comp_run.h") { lines[$1] = $8; miss[$1] = $9 }
    }
    END {
      n = split("library io platform engine api engine/decomp_run.h engine/comp_run.h", order, " ")
      for (i = 1; i <= n; ++i) { k = order[i]; if (lines[k] > 0)
        printf "  %-20s %5d / %5d  %5.1f %%\n", k, lines[k] - miss[k], lines[k], 100 * (lines[k] - miss[k]) / lines[k] }
    }' "$1"
}

all_profiles=() all_objects=()
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/$t" ] && [ -d "$corpora/$t" ] || continue
  rm -f "$out/$t".*.profraw
  LLVM_PROFILE_FILE="$out/$t.%p.profraw" "$build/fuzz/$t" "$corpora/$t" > /dev/null
  $profdata merge -sparse "$out/$t".*.profraw -o "$out/$t.profdata"
  # shellcheck disable=SC2046
  $cov report "$build/fuzz/$t" $(objects "$t") -instr-profile="$out/$t.profdata" > "$out/$t.report" 2> /dev/null
  echo "$t ($(ls "$corpora/$t" | wc -l) inputs)"
  summary "$out/$t.report"
  all_profiles+=("$out/$t.profdata")
  all_objects+=(-object "$build/fuzz/$t")
done
$profdata merge -sparse "${all_profiles[@]}" -o "$out/all.profdata"
$cov report "$build/api/libvondapi.so" "${all_objects[@]}" -instr-profile="$out/all.profdata" \
    > "$out/all.report" 2> /dev/null
echo "all targets"
summary "$out/all.report"
echo "(per file: $out/<target>.report; lines never run: $cov show ... -instr-profile=$out/<target>.profdata)"
