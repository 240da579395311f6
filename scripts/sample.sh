#!/usr/bin/env bash
# Builds sv and scan (scripts/build.sh), writes a small sample tree of clean
# programs, data files, our harmless specimens and the EICAR test file under
# ./sample/, and scans it with each program's default data, showing the
# findings, the summary and the exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
sv=build/release/sv/sv
scan=build/release/scan/scan

rm -rf sample
mkdir -p sample/GAMES sample/TOOLS sample/DOCS
specimens=tests/specimens
asm() { nasm -f bin -I "$specimens/" -o "$2" "$specimens/$1.asm"; }
asm clean sample/GAMES/TETRIS.COM
asm clean sample/TOOLS/EDIT.COM
asm appender sample/GAMES/PACMAN.COM
asm exeapp sample/GAMES/ROGUE.EXE
asm pushret sample/TOOLS/SORT.COM
printf 'Sample archive of DOS-era software.\r\n' >sample/DOCS/README.TXT
printf 'BM\x36\x00\x00\x00picture data' >sample/DOCS/LOGO.BMP
# The standard anti-virus test file, written in two pieces.
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-' >sample/EICAR.COM
printf '%s' 'ANTIVIRUS-TEST-FILE!$H+H*' >>sample/EICAR.COM

echo "sample tree: $(find sample -type f | wc -l) files under ./sample (drive C:)"
echo "running: $sv C:\\ /SUB /STD"
echo
status=0
VELTRA_DRIVES="C=$PWD/sample" "$sv" 'C:\' /SUB /STD || status=$?
echo
echo "exit code: $status (0 clean, 13 a virus was found)"

echo
echo "running: $scan C:\\ /SUB /NOEXPIRE /NOPAUSE"
echo
status=0
VELTRA_DRIVES="C=$PWD/sample" "$scan" 'C:\' /SUB /NOEXPIRE /NOPAUSE </dev/null || status=$?
echo
echo "exit code: $status (0 clean, 1 a virus was found)"
