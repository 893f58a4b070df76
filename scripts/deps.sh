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
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0  # nothing to do: no root, no sudo, no prompt
echo "deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    { echo "deps: no sudo here; as root, run: apt-get install ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
