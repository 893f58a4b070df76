#!/usr/bin/env bash
# Builds and runs the whole test suite three times: a Release build, a build
# under AddressSanitizer and UndefinedBehaviorSanitizer, and one under
# ThreadSanitizer (the runs of engines and file functions on many threads).
# Warnings are errors.  Then the Debian packages (scripts/package.sh: into a
# staging root, or with VOND_SYSTEM_INSTALL=1 or CI=true into the system),
# and, run by root, a newcomer's first steps as an ordinary user
# (scripts/user_check.sh).  VOND_JOBS sets the parallel jobs (default: all
# cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${VOND_JOBS:-$(nproc)}
run() {  # run NAME CMAKE-ARGS...
  local dir=build/$1; shift
  cmake -S . -B "$dir" -G Ninja -DVOND_WERROR=ON -DVOND_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # A test that hangs fails by name after ten minutes instead of holding the run.
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$jobs")
}
run release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOND_SANITIZE=ON
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp" \
  run tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOND_TSAN=ON
bash scripts/package.sh     # the Debian packages: built, checked, used
bash scripts/user_check.sh  # demo.sh and package.sh as an ordinary user, when root
