#!/usr/bin/env bash
# Seeds for scan_walkers_fuzz, written into the directory $1: the walker
# shapes of tests/specimens/walkers (each decryptor, its near miss, and the
# COM decryptor placed past the head copy and across its end), each behind
# the target's header: work-area length 2048, flags 0.
set -euo pipefail
out=$1
shapes=$(cd "$(dirname "$0")/../specimens/walkers" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seed() {  # seed NAME SOURCE [DEFINE...]
  local name=$1 source=$2
  shift 2
  nasm -f bin -I "$shapes/" "${@/#/-D}" -o "$work/$name.bin" "$shapes/$source.asm"
  { printf '\x00\x08\x00'; cat "$work/$name.bin"; } >"$out/walkers_$name"
}
for f in "$shapes"/*.asm; do
  name=$(basename "$f" .asm)
  seed "$name" "$name"
  seed "${name}_miss" "$name" MISS
done
seed uruguvau_far uruguvau AT=3000
seed uruguvau_straddle uruguvau AT=2046
