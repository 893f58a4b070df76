#!/usr/bin/env bash
# A fuzzing campaign: every target (or those named) at once, each with
# -fork=JOBS worker processes for SECONDS, under AddressSanitizer and
# UndefinedBehaviorSanitizer, from the corpus kept in the tree and the seeds
# fuzz_seeds makes.  What it grows stays in WORK/corpus/<target>, findings
# in WORK/findings/<target>; merge the corpus into the tree afterwards with
# fuzz/merge.sh.  Uses TARGETS x JOBS cores: the machine is shared.
#   fuzz/campaign.sh BUILD WORK SECONDS JOBS [TARGET...]
# BUILD is a fuzz build (cmake -DVOND_FUZZ=ON, see README.md).
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 BUILD WORK SECONDS JOBS [TARGET...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd); mkdir -p "$2"; work=$(cd "$2" && pwd); seconds=$3; jobs=$4; shift 4
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decompress_fuzzer roundtrip_fuzzer expand_file_fuzzer library_fuzzer
                                     capi_fuzzer compress_file_fuzzer recover_fuzzer
                                     recover_truth_fuzzer fault_fuzzer platform_fuzzer)
# The library target makes and removes files for every input: in memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
"$build/fuzz/fuzz_seeds" "$work/seeds"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t" "$work/findings/$t" "$work/seeds/$t"
  # Recipes and seeds reach past 1 MiB in few bytes; the inputs stay small.
  "$build/fuzz/$t" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 -max_len=65536 \
      -dict="$here/vond.dict" -artifact_prefix="$work/findings/$t/" -print_final_stats=1 \
      "$work/corpus/$t" "$here/corpus/$t" "$work/seeds/$t" > "$work/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${targets[@]}"; do
  echo "$t: $(ls "$work/findings/$t" | wc -l) findings, $(ls "$work/corpus/$t" | wc -l) inputs"
done
exit $status
