#!/usr/bin/env bash
# Seed images for emulator_fuzz, assembled into the directory $1: code that
# runs, rewrites itself from far off and runs again, and a decryption loop.
# Each seed is 4 bytes of entry offset 0 and IP 0x100, a budget of 8192
# instructions (7), then the image.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seed() {
  printf 'org 0x100\n%b\ntimes 64 db 0x90\n' "$2" >"$work/$1.asm"
  nasm -f bin -o "$work/$1.bin" "$work/$1.asm"
  { printf '\x00\x00\x00\x01\x07'; cat "$work/$1.bin"; } >"$out/$1"
}
seed rewrite 'mov cx, 3\ntop: jmp short work\npatch: mov byte [work], 0xBB\nmov di, work+1\nmov al, 0x33\npush cx\nmov cx, 2\nrep stosb\npop cx\ndec cx\njnz top\nint 0x21\ntimes 16 nop\nwork: mov ax, 0x0101\njmp short patch'
seed decrypt 'mov si, body\nmov cx, 8\nnext: xor byte [si], 0x5A\ninc si\nloop next\nbody: times 8 db 0x1A'
