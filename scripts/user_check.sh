#!/usr/bin/env bash
# A newcomer who is not root, checked by root (scripts/test.sh runs this):
# scripts/demo.sh, then scripts/package.sh with its staging root, run as an
# ordinary user in a copy of the tree that the user owns, with an empty HOME
# of its own and a login's environment (no CI=true, nothing of root's).  The
# copy holds what a clone holds: the files git tracks, as they are in the
# work tree; without git (a source tarball) everything but the CMake build
# folders.  VOND_USER names the user (default: nobody).  Run by anyone but
# root it does nothing: that run is an ordinary user's own already.
set -euo pipefail
cd "$(dirname "$0")/.."
user=${VOND_USER:-nobody}
if [ "$(id -u)" -ne 0 ]; then
  echo "user check: skipped: not root, so this run is an ordinary user's own"
  exit 0
fi
if ! uid=$(id -u "$user" 2>/dev/null) || [ "$uid" -eq 0 ]; then
  echo "user check: skipped: no ordinary user $user on this machine (VOND_USER names one)"
  exit 0
fi
gid=$(id -g "$user")

# In /tmp, which every user can reach (root's TMPDIR need not be).
work=$(mktemp -d /tmp/vond-user-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree" "$work/home" "$work/tmp"
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  git ls-files -z | tar --null --no-recursion --ignore-failed-read -T - -cf - | tar -xf - -C "$work/tree"
else
  tar --exclude=./.git --exclude-tag-all=CMakeCache.txt -cf - . | tar -xf - -C "$work/tree"
fi
chown -R "$uid:$gid" "$work"

env=(PATH="$PATH" HOME="$work/home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 TMPDIR="$work/tmp")
[ -z "${VOND_JOBS:-}" ] || env+=(VOND_JOBS="$VOND_JOBS")
[ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] || env+=(CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL")
setpriv --reuid="$uid" --regid="$gid" --clear-groups -- env -i "${env[@]}" \
  bash -c 'cd "$1" && bash scripts/demo.sh && bash scripts/package.sh' user-check "$work/tree"
# The builds are the user's own, not root's in the user's tree.
for f in build/demo/CMakeCache.txt build/package/CMakeCache.txt; do
  [ "$(stat -c %u "$work/tree/$f")" = "$uid" ] || { echo "user check: $f is not $user's" >&2; exit 1; }
done
echo "user check: OK: scripts/demo.sh and scripts/package.sh as $user in a copy of the tree"
