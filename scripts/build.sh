#!/usr/bin/env bash
# Optimised build of sv, scan and the tools into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRA_TESTS=OFF "$@" >/dev/null
cmake --build build/release -j "$(nproc)"
echo "built: build/release/sv/sv build/release/scan/scan"
