#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 20) over its seed corpus in tests/fuzz/<target>/ and the
# seeds tests/fuzz/<target>_seeds.sh generates.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipped"
  exit 0
fi
ls tests/fuzz/*_fuzz.cpp >/dev/null 2>&1 || { echo "fuzz: no targets"; exit 0; }
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELTRA_SANITIZE=ON -DVELTRA_FUZZ=ON -DVELTRA_TESTS=ON -DVELTRA_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
targets=$(for f in tests/fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
cmake --build build/fuzz -j "$(nproc)" --target $targets
for t in $targets; do
  corpus=$(mktemp -d)
  seeds=tests/fuzz/$t
  [ -d "$seeds" ] || seeds=""
  # A target's seeds script writes generated seeds into the corpus.
  [ -x "tests/fuzz/${t}_seeds.sh" ] && "tests/fuzz/${t}_seeds.sh" "$corpus"
  echo "fuzz: $t for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=0 build/fuzz/tests/$t -max_total_time="$seconds" -print_final_stats=0 \
    "$corpus" $seeds >"build/fuzz/$t.log" 2>&1 || { tail -40 "build/fuzz/$t.log"; rm -rf "$corpus"; exit 1; }
  rm -rf "$corpus"
done
echo "fuzz: all targets ran clean"
