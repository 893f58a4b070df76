#!/usr/bin/env bash
# What a campaign grew, into the tree where it adds coverage: libFuzzer's
# merge (-merge=1) copies into fuzz/corpus/<target> only the inputs of
# WORK/corpus/<target> that reach edges the kept corpus does not
# (-use_counters=0: an edge run more often than before is no new coverage,
# and would keep some ten times the inputs).
# Inputs larger than MAX_BYTES (default 32768) stay out, so that the tree
# stays small and CTest's replay of every corpus fast.
#   fuzz/merge.sh BUILD WORK [TARGET...]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILD WORK [TARGET...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd); work=$(cd "$2" && pwd); shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decompress_fuzzer roundtrip_fuzzer expand_file_fuzzer library_fuzzer
                                     capi_fuzzer compress_file_fuzzer recover_fuzzer
                                     recover_truth_fuzzer fault_fuzzer platform_fuzzer)
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
max=${MAX_BYTES:-32768}
for t in "${targets[@]}"; do
  [ -d "$work/corpus/$t" ] || continue
  # Only the small inputs are offered (a merge would cut longer ones).
  small=$(mktemp -d)
  trap 'rm -rf "$small"' EXIT
  find "$work/corpus/$t" -maxdepth 1 -type f -size -"$((max + 1))"c -exec cp -t "$small" {} +
  before=$(ls "$here/corpus/$t" | wc -l)
  "$build/fuzz/$t" -merge=1 -use_counters=0 -max_len="$max" -timeout=60 -rss_limit_mb=2560 \
      "$here/corpus/$t" "$small" > "$work/$t.merge.log" 2>&1
  rm -rf "$small"
  echo "$t: $before -> $(ls "$here/corpus/$t" | wc -l) inputs"
done
