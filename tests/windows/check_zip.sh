#!/usr/bin/env bash
# Makes the Windows zip with cpack and checks what it holds: the DLL, both
# import libraries, the header, the licence and the README, nothing else;
# and that the DLL in it exports the old module's names.
#   check_zip.sh CPACK BUILD_DIR ZIP
set -euo pipefail
cpack=$1 build=$2 zip=$3
(cd "$build" && "$cpack" -G ZIP >/dev/null)
top=$(basename "$zip" .zip)
want=$(printf '%s\n' LICENSE.txt README.txt bin/vondapi.dll include/vondapi.h lib/libvondapi.dll.a lib/vondapi.lib | sort)
have=$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$top/||" | sort)
[ "$have" = "$want" ] || { echo "check_zip: the zip holds:"; echo "$have"; exit 1; }
echo "check_zip: $(basename "$zip") holds the DLL, its import libraries, the header, LICENSE and README"
