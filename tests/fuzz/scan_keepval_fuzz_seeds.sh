#!/usr/bin/env bash
# Seeds for scan_keepval_fuzz, written into the directory $1: the slots
# alone, and the slots with a recovery section of a known and an unknown
# record.
set -euo pipefail
out=$1
slots() { for _ in 1 2 3 4 5 6 7; do printf '\xff\xff\xff\xff'; done; }
slots >"$out/slots"
{
  slots
  printf '\x1a\x00\x02\x00'
  printf '\x16\x00\x04\x00:MBR\x0c\x00abcdefghijkl'
  printf '\x0e\x00\x06\x00:CMOS\x00\x02\x00xy'
} >"$out/records"
