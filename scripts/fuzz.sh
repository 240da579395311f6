#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them within one shared
# budget: TOTAL_SECONDS (default 60) of wall-clock time, split evenly among
# the targets with FUZZ_FLOOR seconds (default 5) the least any target
# gets, the targets running side by side, one per core.  So more targets
# make each run shorter rather than the whole longer, down to the floor.
# Each target starts from its seed corpus in tests/fuzz/<target>/ and the
# seeds tests/fuzz/<target>_seeds.sh generates.
#
#   scripts/fuzz.sh [TOTAL_SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
shift || true
floor=${FUZZ_FLOOR:-5}
jobs=$(nproc)
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipped"
  exit 0
fi
if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(for f in tests/fuzz/*_fuzz.cpp; do [ -e "$f" ] && basename "$f" .cpp; done)
fi
[ -n "$targets" ] || { echo "fuzz: no targets"; exit 0; }
# Line tables are enough for the sanitizers' reports and build much faster
# than full debug information.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DVELTRA_SANITIZE=ON -DVELTRA_FUZZ=ON -DVELTRA_TESTS=ON -DVELTRA_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
# shellcheck disable=SC2086
cmake --build build/fuzz -j "$jobs" --target $targets

count=$(echo "$targets" | wc -w)
seconds=$(( total * jobs / count ))
[ "$seconds" -ge "$floor" ] || seconds=$floor
echo "fuzz: $count targets, ${seconds}s each, $jobs at a time"

# One target's run; its log is build/fuzz/<target>.log.
run_one() {
  local t=$1 seconds=$2 corpus seeds
  corpus=$(mktemp -d)
  seeds=tests/fuzz/$t
  [ -d "$seeds" ] || seeds=""
  # A target's seeds script writes generated seeds into the corpus.
  [ -x "tests/fuzz/${t}_seeds.sh" ] && "tests/fuzz/${t}_seeds.sh" "$corpus"
  if ASAN_OPTIONS=detect_leaks=0 build/fuzz/tests/$t -max_total_time="$seconds" \
       -print_final_stats=1 "$corpus" $seeds >"build/fuzz/$t.log" 2>&1; then
    echo "fuzz: $t ran clean ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/$t.log" | grep -o '[0-9]*$') inputs)"
    rm -rf "$corpus"
  else
    echo "fuzz: $t FAILED"
    tail -40 "build/fuzz/$t.log"
    rm -rf "$corpus"
    return 1
  fi
}
export -f run_one
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$seconds" \
  || { echo "fuzz: a target failed"; exit 1; }
echo "fuzz: all targets ran clean"
