#!/usr/bin/env bash
# Builds and runs the whole test suite three times: a Release build, a build
# under AddressSanitizer and UndefinedBehaviorSanitizer, and one under
# ThreadSanitizer (the runs of engines and file functions on many threads).
# Then the Windows DLLs for x64 and x86 with their tests under wine, where
# mingw-w64 and wine are installed.  After the Release build, the browser
# build and its tests (scripts/web_test.sh).  Warnings are errors.  Then the Debian packages (scripts/package.sh: into a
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
bash scripts/web_test.sh    # the page and the core in the browser, against this build's tool
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOND_SANITIZE=ON
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan.supp" \
  run tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOND_TSAN=ON
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x /usr/lib/wine/wine64 ] && [ -x /usr/lib/wine/wine ]; then
  for arch in x86_64 i686; do
    run windows-$arch --toolchain cmake/toolchains/mingw-$arch.cmake -DCMAKE_BUILD_TYPE=Release \
      -DVOND_NATIVE_BUILD="$PWD/build/release"
  done
else
  echo "test.sh: no mingw-w64 or no wine (32 and 64 bits) here: the Windows builds are not tested"
fi
bash scripts/package.sh     # the Debian packages: built, checked, used
bash scripts/user_check.sh  # demo.sh and package.sh as an ordinary user, when root
