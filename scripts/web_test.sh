#!/usr/bin/env bash
# The browser build and its tests: the core compiled with emscripten
# (emcmake cmake --preset web: build/web), run under node against the native
# tool ($VOND, default build/release/cli/vond), and the page vond.html in
# headless Chromium (Debian's chromium, driven by playwright-core from
# web/node_modules).  The test saves its screenshots as build/web/page.png and
# build/web/page-360.png.  scripts/test.sh runs it after its Release build.
set -euo pipefail
cd "$(dirname "$0")/.."
vond=${VOND:-$PWD/build/release/cli/vond}
[ -x "$vond" ] || { echo "web test: no native tool at $vond: build it first (scripts/test.sh does)" >&2; exit 1; }
jobs=${VOND_JOBS:-$(nproc)}
emcmake cmake --preset web -DVOND_WERROR=ON >/dev/null
cmake --build --preset web -j "$jobs"
VOND=$vond VOND_CORE=$PWD/build/web/web/vond_core.js VOND_PAGE=$PWD/build/web/web/vond.html \
  VOND_SCREENSHOT=$PWD/build/web/page.png node --test web/tests/
