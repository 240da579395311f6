#!/usr/bin/env bash
# Seeds for scan_lzexe_fuzz: the real compressed samples of the shared oracle folder
# beside the checkout, copied into the directory $1 when the folder is there.
set -euo pipefail
out=$1
samples="$(cd "$(dirname "$0")/../.." && pwd)/../shared/oracles/packed/lzexe"
[ -d "$samples" ] || exit 0
cp "$samples"/*.* "$out"/
