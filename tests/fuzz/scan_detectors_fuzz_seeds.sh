#!/usr/bin/env bash
# Seeds for scan_detectors_fuzz, written into the directory $1: the
# detector specimens of tests/specimens/detectors (each shape and its near
# miss), each behind the target's header (flags: 60 seconds, so Casper
# looks), and the Windows specimen's header values for the built program.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../specimens/detectors/make.sh" "$work"
for f in "$work"/*; do
  { printf '\x08\x00\x00'; cat "$f"; } >"$out/detectors_$(basename "$f")"
done
# Flags 1: NE header at 80h, entry segment 1, segment table at 40h,
# position 20h, IP 10h (as WINVIR.EXE), over the first 600 bytes of it.
{ printf '\x01\x00\x00\x80\x00\x01\x00\x40\x00\x20\x00\x10\x00'; head -c 600 "$work/WINVIR.EXE"; } \
  >"$out/detectors_ne_built"
