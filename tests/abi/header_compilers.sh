#!/usr/bin/env bash
# Compiles include/vondapi.h (through header_check.c) in C and C++ with each
# compiler this machine has, for each target it can build for: the native
# GCC and clang; mingw-w64's GCC and clang for x86 and x64, alone and with
# <windows.h> before and after the header; clang for MSVC's x86 and x64
# (its packing and calling convention, without a Windows SDK to include).
#   header_compilers.sh SOURCE_DIR
set -uo pipefail
src=$1
check=$src/tests/abi/header_check.c
flags=(-fsyntax-only -Wall -Wextra -Werror -I "$src/include")
tried=0 failed=0
try() {  # try WHAT COMPILER ARGS...
  local what=$1; shift
  command -v "$1" >/dev/null || return 0
  tried=$((tried + 1))
  if ! "$@" "${flags[@]}" "$check" 2>/tmp/vond_header_$$.err; then
    echo "FAILED: $what: $*"; cat /tmp/vond_header_$$.err; failed=$((failed + 1))
  fi
  rm -f /tmp/vond_header_$$.err
}
both() {  # both WHAT C-COMPILER C++-COMPILER ARGS...
  local what=$1 cc=$2 cxx=$3; shift 3
  try "$what, C" "$cc" -x c -std=c11 "$@"
  try "$what, C++" "$cxx" -x c++ -std=c++17 "$@"
}
both "native GCC" gcc g++
both "native clang" clang clang++
for arch in x86_64 i686; do
  for order in "" -DVOND_WINDOWS_FIRST -DVOND_WINDOWS_AFTER; do
    both "mingw-w64 GCC $arch $order" $arch-w64-mingw32-gcc $arch-w64-mingw32-g++ $order
    if [ -d /usr/$arch-w64-mingw32/include ]; then
      both "clang for mingw-w64 $arch $order" clang clang++ --target=$arch-w64-mingw32 $order
    fi
  done
  both "clang for MSVC $arch" clang clang++ --target=$arch-pc-windows-msvc -ffreestanding
done
echo "header_compilers: $tried compilations, $failed failed"
[ $failed -eq 0 ] && [ $tried -gt 0 ]
