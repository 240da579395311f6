#!/usr/bin/env bash
# The one test command: installs what is missing, builds with AddressSanitizer
# and UndefinedBehaviorSanitizer, runs every test with ctest, then gives the
# fuzz targets a short run within one shared budget (when clang's libFuzzer
# is available; scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

# Line tables (-g1) are enough for the sanitizers' reports and compile much
# faster than full debug information.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DVELTRA_SANITIZE=ON -DVELTRA_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 300

bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
