#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a Release build, then a build
# under AddressSanitizer and UndefinedBehaviorSanitizer.  Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
run() {  # run NAME CMAKE-ARGS...
  local dir=build/$1; shift
  cmake -S . -B "$dir" -G Ninja -DVOND_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}
run release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOND_SANITIZE=ON
bash scripts/package.sh   # the Debian packages: built, checked, installed, used, removed
