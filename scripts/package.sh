#!/usr/bin/env bash
# Builds the Debian packages and checks them: lintian, the files each one
# holds, the symbols file against the library's exports, the maintainer and
# the licence text.  Then uses them as a machine that has them installed
# does: the tool and its manual page, a host built against the installed files,
# the Python module imported and used by the system's /usr/bin/python3.
#
# Where they are used:
#   by default: unpacked into a staging root (dpkg-deb -x) and used from there;
#     the system is not touched, and no root is needed;
#   VOND_SYSTEM_INSTALL=1 (the default where CI=true): installed into the
#     system with apt-get (as root, or through sudo), used, and purged again,
#     after which nothing of them may be left.  VOND_SYSTEM_INSTALL=0 keeps a
#     CI run to the staging root.
# The packages land in build/package/deb/; the last line says which was done.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "package: $*" >&2; exit 1; }
system=${VOND_SYSTEM_INSTALL:-$([ "${CI:-}" = true ] && echo 1 || echo 0)}
case $system in
  0|1) ;;
  *) fail "VOND_SYSTEM_INSTALL is 1 (install into the system) or 0 (a staging root), not '$system'" ;;
esac
sudo=""
[ "$system" = 0 ] || [ "$(id -u)" -eq 0 ] || sudo=sudo
bash scripts/deps.sh
dir=build/package
jobs=${VOND_JOBS:-$(nproc)}

# Built as Debian builds packages: its build flags with all hardening, /usr.
# CMake reads no CPPFLAGS, so the preprocessor flags go in front of the others;
# they are given on the command line, as the environment counts only once.
flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# The page vond.html goes into the tool's package where emscripten is here.
page=""
if command -v emcmake >/dev/null; then
  emcmake cmake --preset web -B "$dir-web" >/dev/null
  cmake --build "$dir-web" -j "$jobs"
  page=$PWD/$dir-web/web/vond.html
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVOND_WEB_PAGE="$page" \
      -DCMAKE_C_FLAGS="$(flag CPPFLAGS) $(flag CFLAGS)" \
      -DCMAKE_CXX_FLAGS="$(flag CPPFLAGS) $(flag CXXFLAGS)" \
      -DCMAKE_SHARED_LINKER_FLAGS="$(flag LDFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" \
      -DCMAKE_MODULE_LINKER_FLAGS="$(flag LDFLAGS)" \
      -DVOND_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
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

stage=$(mktemp -d "${TMPDIR:-/tmp}/vond-package.XXXXXX")
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    $sudo apt-get purge -y -q -o DPkg::Lock::Timeout=120 "${pkgs[@]}" >/dev/null || true
  fi
  rm -rf "$stage"
}
trap cleanup EXIT

# lintian leaves files of its own in TMPDIR: they go with the stage.
TMPDIR=$stage lintian --fail-on error "${debs[@]}"

# The files of each package, as dpkg-deb lists them: every one owned by root,
# none missing and none more (directories aside).
lib=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected_files() {  # expected_files PACKAGE
  case $1 in
    libvondapi1) printf '%s\n' "$lib/libvondapi.so.1 -> libvondapi.so.$version" \
                   "$lib/libvondapi.so.$version" ;;
    libvondapi-dev) printf '%s\n' usr/include/vondapi.h "$lib/libvondapi.so -> libvondapi.so.1" \
                      "$lib/pkgconfig/vondapi.pc" "$lib/cmake/vondapi/vondapiConfig.cmake" \
                      "$lib/cmake/vondapi/vondapiConfigVersion.cmake" \
                      "$lib/cmake/vondapi/vondapiTargets.cmake" \
                      "$lib/cmake/vondapi/vondapiTargets-release.cmake"
                    for page in docs/man3/*.3; do echo "usr/share/man/man3/${page##*/}.gz"; done ;;
    vond) printf '%s\n' usr/bin/vond usr/share/man/man1/vond.1.gz usr/share/bash-completion/completions/vond \
            usr/share/zsh/vendor-completions/_vond usr/share/fish/vendor_completions.d/vond.fish
          [ -z "$page" ] || echo usr/share/vondapi/vond.html ;;
    python3-vondapi)
      py=usr/lib/python3/dist-packages/vondapi
      ext=$(sed -n 's/^PYTHON_MODULE_EXTENSION:INTERNAL=//p' "$dir/CMakeCache.txt")
      printf '%s\n' "$py/__init__.py" "$py/__main__.py" "$py/_library.py" "$py/filesystem.py" "$py/_core.pyi" \
                     "$py/py.typed" "$py/_core$ext" "$py-$version.dist-info/METADATA" \
                     "$py-$version.dist-info/entry_points.txt" ;;
    *) fail "no list of the files of $1" ;;
  esac
  printf '%s\n' "usr/share/doc/$1/copyright" "usr/share/doc/$1/changelog.gz"
}
for i in "${!pkgs[@]}"; do
  listing=$(dpkg-deb -c "${debs[$i]}")
  owners=$(awk '$2 != "root/root" {print $2, $6}' <<<"$listing")
  [ -z "$owners" ] || fail "${pkgs[$i]}: files not owned by root/root: $owners"
  actual=$(awk '$1 !~ /^d/ {s = $6; for (i = 7; i <= NF; i++) s = s " " $i; print s}' <<<"$listing" |
           sed 's|^\./||' | sort)
  want=$(expected_files "${pkgs[$i]}" | sort)
  [ "$actual" = "$want" ] || fail "${pkgs[$i]}: the files differ from the list:
$(diff <(echo "$want") <(echo "$actual") || true)"
done

# One maintainer everywhere, and the licence text of the source tree in the
# stand-alone License paragraph of packaging/copyright.
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' packaging/changelog | head -n 1)
[ "$(sed -n 's/^Upstream-Contact: //p' packaging/copyright)" = "$maintainer" ] ||
  fail "packaging/copyright names another contact than the changelog's $maintainer"
for i in "${!pkgs[@]}"; do
  m=$(dpkg-deb -f "${debs[$i]}" Maintainer)
  [ "$m" = "$maintainer" ] || fail "${pkgs[$i]}: maintainer '$m', the changelog's is '$maintainer'"
done
diff <(sed -n '/^Permission/,$p' LICENSE) \
     <(awk 'blank && /^License: Expat$/ {text = 1; next} {blank = $0 == ""} text' packaging/copyright |
       sed 's/^ //; s/^\.$//') ||
  fail "the licence text of packaging/copyright differs from LICENSE"

# The symbols file names exactly what the library exports.
dpkg-deb -x "${debs[0]}" "$stage/lib"
mkdir -p "$stage/lib/DEBIAN"
dpkg-deb -e "${debs[0]}" "$stage/control"
(cd "$stage" && dpkg-gensymbols -q -plibvondapi1 -v"$version" -Plib -c4 \
   -I"$stage/control/symbols" -O"$stage/symbols.out") ||
  fail "the symbols file differs from the library's exports"

if [ "$system" = 1 ]; then
  # Install, use, remove: one run at a time on this machine.  The lock is
  # opened for reading, so that any user may take the one that another made.
  lock=/run/lock/vondapi-package-test.lock
  [ -e "$lock" ] || $sudo touch "$lock"
  exec 9<"$lock"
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
  $sudo apt-get install -y -q -o DPkg::Lock::Timeout=120 "${debs[@]}" >/dev/null
  ldconfig -p | grep -q 'libvondapi\.so\.1 ' || fail "libvondapi.so.1 is not in the loader's cache"
  root=""
  man_path=()
else
  root=$stage/root
  for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done
  man_path=(-M "$root/usr/share/man")
fi

if [[ " ${pkgs[*]} " == *" vond "* ]]; then
  "$root/usr/bin/vond" --version
  [ -z "$page" ] || cmp "$root/usr/share/vondapi/vond.html" "$page" || fail "vond.html differs from the page built"
  page=$(man "${man_path[@]}" -w vond) || fail "man -w vond finds no page"
  [ "$page" = "$root/usr/share/man/man1/vond.1.gz" ] || fail "man -w vond finds $page"
fi
bash tests/install/install_test.sh --prefix /usr --root "$root" --version "$version"

if [ "$system" = 0 ]; then
  echo "package: OK: ${pkgs[*]} $version built, checked, unpacked into a staging root and used" \
       "there; the system is untouched (VOND_SYSTEM_INSTALL=1 installs them into it)"
  exit 0
fi
$sudo apt-get purge -y -q -o DPkg::Lock::Timeout=120 "${pkgs[@]}" >/dev/null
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
why="VOND_SYSTEM_INSTALL=1"
[ -n "${VOND_SYSTEM_INSTALL:-}" ] || why="CI=true"
echo "package: OK: ${pkgs[*]} $version built, checked, installed into the system, used there" \
     "and purged again ($why)"
