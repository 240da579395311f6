#!/usr/bin/env bash
# Assembles the detector specimens into the directory $1: synthetic files
# in the shapes the special detectors look for, each with its near miss.
# The encrypted ones are assembled with their body plain and encrypted by
# ../encrypt.py; the DAME ones take the decryptor shapes of ../walkers.
#   make.sh OUT
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
specimens=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

assemble() {  # assemble OUT SOURCE [DEFINE...]: a plain specimen
  local name=$1 source=$2
  shift 2
  nasm -f bin -I "$here/" -I "$specimens/" -I "$work/" "${@/#/-D}" -o "$out/$name" "$here/$source.asm"
}
encrypted() {  # encrypted OUT SOURCE [DEFINE...]: assembled, then its body encrypted
  local name=$1 source=$2
  shift 2
  nasm -f bin -I "$here/" -I "$specimens/" "${@/#/-D}" -o "$work/$name.plain" "$here/$source.asm"
  python3 "$specimens/encrypt.py" "$work/$name.plain" "$out/$name"
}

encrypted V2P6.COM v2p6
encrypted V2P6BC.COM v2p6 MISS
encrypted V2P2.COM v2p2
encrypted V2P2MISS.COM v2p2 'BODY_TEXT="Specimen.V2P3"'
encrypted CASPER.COM casper
encrypted CASPMISS.COM casper MISS
encrypted PSMPC.COM psmpc
encrypted PSMPMISS.COM psmpc MISS
assemble PSMPC0.COM psmpc0
encrypted IRISH3.COM irish3
encrypted IRISH3S.COM irish3 SIZE=1100
encrypted IRISMISS.COM irish3 MISS
assemble WINVIR.EXE winvir
assemble WINVMISS.EXE winvir MISS
assemble WHALE.COM whale
assemble WHALMISS.COM whale MISS
assemble WHALE.EXE whale_exe
assemble WHALEIP2.EXE whale_exe IP=2
nasm -f bin -o "$work/mte.bin" "$specimens/walkers/mte.asm"
nasm -f bin -I "$specimens/walkers/" -DAT=3000 -o "$out/DAMEURU.COM" "$specimens/walkers/uruguvau.asm"
assemble DAMEMTE.EXE dame_exe
assemble DAMEBOTH.COM dame_both
assemble DAMEBIG.COM dame_both SIZE=65600
assemble DAME2500.COM dame_both SIZE=2500
