#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need on Debian 12,
# skipping what is already there.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libgtest-dev libgif-dev ncompress
      libcli11-dev libfmt-dev nlohmann-json3-dev bsdutils zip unzip binutils)
missing=()
pkgs+=(pkgconf man-db lintian dpkg-dev file)  # install, package and manual-page checks
pkgs+=(manpages manpages-dev)  # the benchmarks' real text (bench/make_corpus.sh)
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
