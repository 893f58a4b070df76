#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need on Debian 12,
# skipping what is already there: with everything there it does nothing, for
# any user; otherwise it installs the rest with apt-get, through sudo unless
# run as root.
set -euo pipefail
pkgs=(cmake ninja-build make git g++ clang libgtest-dev libgif-dev ncompress
      libcli11-dev libfmt-dev nlohmann-json3-dev bsdutils zip unzip binutils)
missing=()
pkgs+=(pkgconf man-db lintian dpkg-dev file)  # install, package and manual-page checks
pkgs+=(manpages manpages-dev)  # the benchmarks' real text (bench/make_corpus.sh)
pkgs+=(zsh fish)  # the tool's completion scripts, run by its tests
pkgs+=(python3-dev pybind11-dev python3-pytest python3-dask python3-distributed)  # the Python module and its tests
pkgs+=(python3-hypothesis python3-fsspec python3-pandas)  # the module's round trips, its fsspec file system
pkgs+=(python3-pip python3-venv python3-build)  # the module as a Python package (pyproject.toml)
pkgs+=(mingw-w64)  # the Windows DLLs
pkgs+=(emscripten chromium)  # the page vond.html and its tests in a headless browser
# wine runs the Windows builds' tests; its 32-bit half needs the i386
# architecture, which only root adds.  Without them the Windows tests are left out.
wine_pkgs=(wine wine64 wine32:i386)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in "${pkgs[@]}"; do
  installed "$p" || missing+=("$p")
done
wine_missing=()
for p in "${wine_pkgs[@]}"; do
  installed "$p" || wine_missing+=("$p")
done
# The page's zip writer and the browser driver of its tests, from npm as
# web/package-lock.json pins them, into web/node_modules (the user's own).
npm_modules() {
  local web
  web="$(dirname "$0")/../web"
  cmp -s "$web/package-lock.json" "$web/node_modules/.vond-lock" && return 0
  command -v npm >/dev/null || { echo "deps: no npm here: install Debian's npm" >&2; return 1; }
  echo "deps: npm ci in web/"
  (cd "$web" && npm ci --no-audit --no-fund --no-update-notifier --loglevel=error &&
     cp package-lock.json node_modules/.vond-lock)
}
if [ ${#missing[@]} -eq 0 ] && [ ${#wine_missing[@]} -eq 0 ]; then  # nothing to do: no root, no sudo, no prompt
  npm_modules
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    if [ ${#missing[@]} -eq 0 ]; then
      echo "deps: no wine here, so no tests of the Windows builds (as root: bash scripts/deps.sh)"
      npm_modules
      exit 0
    fi
    echo "deps: no sudo here; as root, run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#wine_missing[@]} -gt 0 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  missing+=("${wine_missing[@]}")
fi
echo "deps: installing ${missing[*]}"
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
npm_modules
