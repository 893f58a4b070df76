#!/usr/bin/env bash
# configure_test.sh SOURCE_DIR: configures the tree as a machine with only a
# compiler and CMake sees it (every package the build can look for made
# unfindable).  The library alone must configure; with the tests on, the
# configure step must stop and name the Debian package to install.
set -euo pipefail
src=$1
fail() { echo "configure_test: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vond-configure-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
none=()
for p in GTest GIF benchmark CLI11 fmt nlohmann_json; do none+=("-DCMAKE_DISABLE_FIND_PACKAGE_$p=ON"); done

cmake -S "$src" -B "$work/alone" "${none[@]}" -DVOND_TESTS=OFF >"$work/alone.log" 2>&1 ||
  { cat "$work/alone.log"; fail "the library alone does not configure without packages"; }
if cmake -S "$src" -B "$work/tests" "${none[@]}" -DVOND_TESTS=ON >"$work/tests.log" 2>&1; then
  fail "the tests configured without GoogleTest"
fi
tr -s ' \n' ' ' <"$work/tests.log" | grep -q 'install the Debian package libgtest-dev' ||
  { cat "$work/tests.log"; fail "no message naming libgtest-dev"; }
echo "configure_test: OK"
