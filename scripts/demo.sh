#!/usr/bin/env bash
# Builds the vond tool and runs it on the bundled sample folder: adds the
# files to a library, lists and tests it, extracts it into a scratch folder
# and compares the result with the originals.  Then compresses and expands
# the bundled sample text through the C interface, and lists and tests the
# library from Python with the module this build made (build/demo/python).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOND_TESTS=OFF >/dev/null
cmake --build build/demo --target vond roundtrip_demo vondapi_python vondapi_python_files
vond=build/demo/cli/vond
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run() { echo "\$ vond $*"; "$vond" "$@"; }
run add "$scratch/sample.vl" 'samples/library/*'
run list "$scratch/sample.vl"
run -v test "$scratch/sample.vl"
mkdir "$scratch/out"
run extract -d "$scratch/out" "$scratch/sample.vl"
diff -r samples/library "$scratch/out"
echo "The extracted files are the originals, byte for byte."
echo
./build/demo/examples/roundtrip_demo samples/sample.txt
echo
echo "\$ PYTHONPATH=build/demo/python /usr/bin/python3 -m vondapi -l $scratch/sample.vl"
PYTHONPATH=build/demo/python /usr/bin/python3 -m vondapi -l "$scratch/sample.vl"
PYTHONPATH=build/demo/python /usr/bin/python3 -m vondapi -t "$scratch/sample.vl"
