#!/usr/bin/env bash
# Builds the library and compresses and expands the bundled sample through
# the C interface, printing the sizes and the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOND_TESTS=OFF >/dev/null
cmake --build build/release --target roundtrip_demo
./build/release/examples/roundtrip_demo samples/sample.txt
