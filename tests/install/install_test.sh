#!/usr/bin/env bash
# The installed library as a host outside the tree meets it.
#   install_test.sh --build BUILD_DIR --version X.Y.Z --config CONFIG --tool yes|no
#       installs BUILD_DIR into a temporary prefix, checks the install tree
#       file by file, then uses it as below;
#   install_test.sh --prefix PREFIX [--root ROOT] --version X.Y.Z
#       uses the files already installed under PREFIX (the packages: /usr),
#       or unpacked under ROOT as if ROOT were / (a staging root: the files
#       name PREFIX, and pkg-config is given ROOT as its sysroot).
# Using them: a C program built once with find_package(vondapi MAJOR) and
# once with `pkg-config --cflags --libs vondapi`, each run and each checked
# to load the installed libvondapi.so.1; find_package of another major
# version, or of a newer minor one, must fail.  Where the Python module is
# installed (a build with VOND_PYTHON, or the package python3-vondapi), the
# system's /usr/bin/python3 imports it from the installed tree and uses it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="" prefix="" root="" version="" config="" tool=no
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;; --prefix) prefix=$2 ;; --root) root=$2 ;; --version) version=$2 ;;
    --config) config=$2 ;; --tool) tool=$2 ;;
    *) echo "install_test: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -n "$version" ] && { [ -n "$build" ] || [ -n "$prefix" ]; } ||
  { echo "install_test: needs --version and --build or --prefix" >&2; exit 2; }
fail() { echo "install_test: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vond-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -n "$build" ]; then
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
tree=$root$prefix  # where the files are now; they name $prefix

# The library's folder: lib, or the multiarch folder of a /usr install.
so=$(cd "$tree" && find . -name libvondapi.so.1 -print | sed 's|^\./||')
[ "$(printf '%s\n' "$so" | grep -c .)" -eq 1 ] || fail "expected one libvondapi.so.1 under $tree, found: $so"
libdir=${so%/libvondapi.so.1}

# The Python package's folder, where one is installed.
pkg=$(cd "$tree" && find . -path '*/vondapi/__init__.py' -print | sed 's|^\./||; s|/__init__\.py$||')
if [ -n "$build" ]; then
  built=$(sed -n 's/^VOND_PYTHON:BOOL=//p' "$build/CMakeCache.txt")
  [ "$built" != ON ] || [ -n "$pkg" ] || fail "the Python module was built but not installed"
  [ "$built" = ON ] || [ -z "$pkg" ] || fail "a Python package was installed that was not built"
fi

if [ -n "$build" ]; then
  expected=(
    "include/vondapi.h"
    "$libdir/cmake/vondapi/vondapiConfig.cmake"
    "$libdir/cmake/vondapi/vondapiConfigVersion.cmake"
    "$libdir/cmake/vondapi/vondapiTargets-${config,,}.cmake"
    "$libdir/cmake/vondapi/vondapiTargets.cmake"
    "$libdir/libvondapi.so -> libvondapi.so.1"
    "$libdir/libvondapi.so.1 -> libvondapi.so.$version"
    "$libdir/libvondapi.so.$version"
    "$libdir/pkgconfig/vondapi.pc"
  )
  # The C interface's manual pages, one installed for each of docs/man3.
  for page in "$(dirname "$0")"/../../docs/man3/*.3; do expected+=("share/man/man3/${page##*/}.gz"); done
  [ "$tool" = yes ] && expected+=("bin/vond" "share/man/man1/vond.1.gz" "share/bash-completion/completions/vond"
                             "share/zsh/vendor-completions/_vond" "share/fish/vendor_completions.d/vond.fish")
  if [ -n "$pkg" ]; then
    ext=$(cd "$tree/$pkg" && ls _core.*.so)
    expected+=("$pkg/__init__.py" "$pkg/__main__.py" "$pkg/_library.py" "$pkg/filesystem.py" "$pkg/_core.pyi"
               "$pkg/py.typed" "$pkg/$ext" "$pkg-$version.dist-info/METADATA" "$pkg-$version.dist-info/entry_points.txt")
  fi
  actual=$(cd "$tree" && find . ! -type d | sed 's|^\./||' | sort | while read -r f; do
    if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"; else echo "$f"; fi
  done)
  want=$(printf '%s\n' "${expected[@]}" | sort)
  [ "$actual" = "$want" ] || fail "install tree differs:
$(diff <(echo "$want") <(echo "$actual") || true)"
  readelf -d "$tree/$libdir/libvondapi.so.$version" | grep -q 'SONAME.*\[libvondapi\.so\.1\]' ||
    fail "libvondapi.so.$version lacks the SONAME libvondapi.so.1"
fi

gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
major=${version%%.*}
minor=${version#*.}; minor=${minor%%.*}
configure() {  # configure DIR WANTED-VERSION
  cmake -S "$here/consumer" -B "$1" "${gen[@]}" -DCMAKE_PREFIX_PATH="$tree" -DVOND_WANT="$2"
}
loads_installed() {  # loads_installed PROGRAM: it resolves libvondapi.so.1 inside the prefix
  local real want
  real=$(ldd "$1" | sed -n 's/^\s*libvondapi\.so\.1 => \(\S*\).*/\1/p')
  [ -n "$real" ] || fail "$1 does not load libvondapi.so.1"
  want=$(readlink -f "$tree/$libdir/libvondapi.so.1")
  [ "$(readlink -f "$real")" = "$want" ] || fail "$1 loads $real, not $want"
}

# find_package, with the version file's same-major rule.
configure "$work/cmake" "$major" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package(vondapi $major) failed"; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "consumer build failed"; }
"$work/cmake/consumer"
loads_installed "$work/cmake/consumer"
incompatible=("$((major + 1))" "$major.$((minor + 1))")
[ "$major" -gt 0 ] && incompatible+=("$((major - 1)).9")
for want in "${incompatible[@]}"; do
  if configure "$work/cmake-$want" "$want" >/dev/null 2>&1; then
    fail "find_package(vondapi $want) accepted version $version"
  fi
done

# pkg-config.
export PKG_CONFIG_PATH=$tree/$libdir/pkgconfig
[ -z "$root" ] || export PKG_CONFIG_SYSROOT_DIR=$root
[ "$(pkg-config --modversion vondapi)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion vondapi)"
# shellcheck disable=SC2046  # the flags are meant to split into words
cc -o "$work/consumer-pc" "$here/consumer/consumer.c" $(pkg-config --cflags --libs vondapi)
LD_LIBRARY_PATH=$tree/$libdir "$work/consumer-pc"
LD_LIBRARY_PATH=$tree/$libdir loads_installed "$work/consumer-pc"
# The Python module, by the interpreter it is built for, from the installed
# tree only (no build folder, no source tree on its path).
if [ -n "$pkg" ]; then
  site=$tree/${pkg%/vondapi}
  [ "$site" = "/usr/lib/python3/dist-packages" ] && pypath="" || pypath=$site
  (cd "$work" && env -u PYTHONHOME PYTHONPATH="$pypath" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, vondapi
want = sys.argv[1] + "/vondapi/__init__.py"
assert vondapi.__file__ == want, (vondapi.__file__, want)
data = b"installed " * 1000
assert vondapi.expand(vondapi.compress(data)) == data
print("install_test: vondapi imported from", vondapi.__file__)
' "$site") || fail "python3 can't import and use vondapi from $site"
fi
echo "install_test: OK ($tree, $libdir)"
