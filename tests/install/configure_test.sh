#!/usr/bin/env bash
# configure_test.sh SOURCE_DIR: configures the tree as a machine with only a
# compiler and CMake sees it (every package the build can look for made
# unfindable).  The library alone must configure; with the tests or the tool
# on, the configure step must stop and name the Debian package to install.  Built
# inside a host project, the tree registers no tests and no packaging of its
# own, and gives the host vondapi::vondapi.
set -euo pipefail
src=$1
fail() { echo "configure_test: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vond-configure-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
none=()
for p in GTest GIF benchmark CLI11 fmt nlohmann_json Python pybind11; do none+=("-DCMAKE_DISABLE_FIND_PACKAGE_$p=ON"); done

# Each option that needs packages: on alone, it must stop the configure step
# and name the Debian package that it needs first.
needs=("VOND_TESTS libgtest-dev" "VOND_CLI libcli11-dev" "VOND_PYTHON python3-dev")
all_off=()
for n in "${needs[@]}"; do all_off+=("-D${n%% *}=OFF"); done

cmake -S "$src" -B "$work/alone" "${none[@]}" "${all_off[@]}" >"$work/alone.log" 2>&1 ||
  { cat "$work/alone.log"; fail "the library alone does not configure without packages"; }
for n in "${needs[@]}"; do
  option=${n%% *} package=${n#* }
  if cmake -S "$src" -B "$work/$option" "${none[@]}" "${all_off[@]}" "-D$option=ON" \
       >"$work/$option.log" 2>&1; then
    fail "$option=ON configured without $package"
  fi
  tr -s ' \n' ' ' <"$work/$option.log" | grep -q "install the Debian package $package" ||
    { cat "$work/$option.log"; fail "$option=ON: no message naming $package"; }
done
mkdir "$work/host"
printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(host C CXX)' 'enable_testing()' \
  "add_subdirectory(\"$src\" vondapi)" 'add_executable(host host.c)' \
  'target_link_libraries(host PRIVATE vondapi::vondapi)' >"$work/host/CMakeLists.txt"
echo 'int main(void) { return 0; }' >"$work/host/host.c"
cmake -S "$work/host" -B "$work/host/build" "${none[@]}" >"$work/host.log" 2>&1 ||
  { cat "$work/host.log"; fail "a host project can't build the tree as its part"; }
tests=$(cd "$work/host/build" && ctest -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || fail "inside a host project the tree registered $tests tests"
[ ! -e "$work/host/build/CPackConfig.cmake" ] || fail "inside a host project the tree set up packaging"
echo "configure_test: OK"
