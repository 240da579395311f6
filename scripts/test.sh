#!/usr/bin/env bash
# The one test command: installs what is missing, builds with AddressSanitizer
# and UndefinedBehaviorSanitizer, runs every test with ctest, then gives each
# fuzz target a short run (when clang's libFuzzer is available).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON -DVELTRA_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 300

bash scripts/fuzz.sh 20
