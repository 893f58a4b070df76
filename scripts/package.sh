#!/usr/bin/env bash
# Builds the Debian packages and puts them through what a user's machine does
# with them: lintian, the symbols file against the library's exports,
# `apt-get install ./*.deb`, the tool and its manual page, a host built
# against the installed files, then removal, after which nothing of them may
# be left.  Needs root (apt-get); the packages land in build/package/deb/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
dir=build/package
fail() { echo "package: $*" >&2; exit 1; }

# Built as Debian builds packages: its build flags with all hardening, /usr.
# CMake reads no CPPFLAGS, so the preprocessor flags go in front of the others;
# they are given on the command line, as the environment counts only once.
flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_C_FLAGS="$(flag CPPFLAGS) $(flag CFLAGS)" \
      -DCMAKE_CXX_FLAGS="$(flag CPPFLAGS) $(flag CXXFLAGS)" \
      -DCMAKE_SHARED_LINKER_FLAGS="$(flag LDFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" \
      -DVOND_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
rm -rf "$dir/deb"
(cd "$dir" && cpack -G DEB >/dev/null)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
mapfile -t pkgs < "$dir/packaging/packages.txt"
debs=()
for p in "${pkgs[@]}"; do
  deb=$PWD/$dir/deb/${p}_${version}_${arch}.deb
  [ -f "$deb" ] || fail "missing $deb; built: $(ls "$dir/deb")"
  debs+=("$deb")
done
[ "$(find "$dir/deb" -maxdepth 1 -name '*.deb' | wc -l)" -eq "${#debs[@]}" ] ||
  fail "unexpected packages: $(ls "$dir/deb")"

lintian --fail-on error "${debs[@]}"

# The symbols file names exactly what the library exports.
stage=$(mktemp -d "${TMPDIR:-/tmp}/vond-package.XXXXXX")
lock=/run/lock/vondapi-package-test.lock
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    apt-get purge -y -q -o DPkg::Lock::Timeout=120 "${pkgs[@]}" >/dev/null || true
  fi
  rm -rf "$stage"
}
trap cleanup EXIT
dpkg-deb -x "${debs[0]}" "$stage/lib"
mkdir -p "$stage/lib/DEBIAN"
dpkg-deb -e "${debs[0]}" "$stage/control"
(cd "$stage" && dpkg-gensymbols -q -plibvondapi1 -v"$version" -Plib -c4 \
   -I"$stage/control/symbols" -O"$stage/symbols.out") ||
  fail "the symbols file differs from the library's exports"

# Install, use, remove: one run at a time on this machine.
exec 9>"$lock"
flock 9
for p in "${pkgs[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -q '^installed$'; then
    fail "$p is installed already; remove it first (apt-get purge $p)"
  fi
done
# Which of the packaged paths exist beforehand: only those may exist after.
mapfile -t paths < <(for d in "${debs[@]}"; do dpkg-deb -c "$d"; done |
                     awk '{print $6}' | sed 's|^\.||; s|/$||' | grep . | sort -u)
before=()
for f in "${paths[@]}"; do [ -e "$f" ] || [ -L "$f" ] && before+=("$f"); done

installed=yes
apt-get install -y -q -o DPkg::Lock::Timeout=120 "${debs[@]}" >/dev/null
ldconfig -p | grep -q 'libvondapi\.so\.1 ' || fail "libvondapi.so.1 is not in the loader's cache"
if [[ " ${pkgs[*]} " == *" vond "* ]]; then
  vond --version
  man -w vond >/dev/null || fail "man -w vond finds no page"
fi
bash tests/install/install_test.sh --prefix /usr --version "$version"

apt-get purge -y -q -o DPkg::Lock::Timeout=120 "${pkgs[@]}" >/dev/null
installed=no
for p in "${pkgs[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qv '^not-installed$'; then
    fail "$p is still known to dpkg after removal"
  fi
done
left=()
for f in "${paths[@]}"; do
  if { [ -e "$f" ] || [ -L "$f" ]; } && [[ " ${before[*]} " != *" $f "* ]]; then left+=("$f"); fi
done
[ ${#left[@]} -eq 0 ] || fail "left behind after removal: ${left[*]}"
! ldconfig -p | grep -q 'libvondapi\.so' || fail "libvondapi is still in the loader's cache"
echo "package: OK: ${pkgs[*]} $version built, checked, installed, used and removed"
