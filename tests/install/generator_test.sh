#!/usr/bin/env bash
# generator_test.sh SOURCE_DIR GENERATOR VERSION TOOL [CMAKE-ARGS...]: builds
# the tree with another CMake generator than the build's own (the library,
# the tool where TOOL is yes, no tests), installs it and checks the install
# as install_test.sh does.  Generators differ in what they do unasked (Ninja
# makes the folders of a rule's outputs, make does not), so a step that works
# under one can fail under another.
set -euo pipefail
src=$1 generator=$2 version=$3 tool=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "generator_test: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vond-generator-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cli=OFF
[ "$tool" = yes ] && cli=ON

cmake -S "$src" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DVOND_TESTS=OFF \
      -DVOND_CLI="$cli" "$@" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "$generator: the configure step failed"; }
cmake --build "$work/build" -j 8 >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; fail "$generator: the build failed"; }
bash "$here/install_test.sh" --build "$work/build" --version "$version" --config Release --tool "$tool"
echo "generator_test: OK ($generator)"
