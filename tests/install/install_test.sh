#!/usr/bin/env bash
# install_test.sh BUILD_DIR: installs the build into a temporary prefix with
# `cmake --install --strip`, then checks the installed tree as a user meets
# it: sv and scan run through their links in bin, pass their self-check
# although stripped, sv finds the EICAR test file with its installed data,
# and every manual page renders without a warning.
set -uo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failed=0
passed=0
check() {  # check NAME CONDITION...: runs the condition, counts the result
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
  fi
}
contains() { [[ "$(<"$1")" == *"$2"* ]]; }

if ! cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAILED: cmake --install --strip" >&2
  exit 1
fi

lib=$prefix/lib/veltra
for file in bin/sv bin/scan bin/svdata bin/msgfile bin/svserver lib/veltra/sv lib/veltra/scan \
            lib/veltra/scan.dat lib/veltra/names.dat lib/veltra/clean.dat; do
  check "installed $file" test -e "$prefix/$file"
done
check "bin/sv is a link into lib/veltra" test "$(readlink "$prefix/bin/sv")" = ../lib/veltra/sv
check "sv is stripped" bash -c "! readelf -S '$lib/sv' | grep -q '\\.symtab'"

# The EICAR test file, written in two pieces; the scan runs from inside the
# scanned tree, so only the program's own directory can supply the data.
tree=$work/tree
mkdir -p "$tree"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-' >"$tree/EICAR.COM"
printf '%s' 'ANTIVIRUS-TEST-FILE!$H+H*' >>"$tree/EICAR.COM"
status=0
(cd "$tree" && VELTRA_DRIVES="C=$tree" PATH="$prefix/bin:$PATH" sv 'C:\' /STD \
   </dev/null >"$work/sv.out" 2>"$work/sv.err") || status=$?
check "sv exits 13 (virus found), got $status" test "$status" = 13
check "sv names the file and the virus" \
  contains "$work/sv.out" $'\nC:\\EICAR.COM\n\t Found the EICAR-Test-File virus\n'
if [ "$status" != 13 ]; then cat "$work/sv.out" "$work/sv.err" >&2; fi

# scan asks "Continue anyway?" when its self-check fails; stdin's end answers no.
empty=$work/empty
mkdir -p "$empty"
status=0
(cd "$empty" && VELTRA_DRIVES="C=$empty" "$prefix/bin/scan" 'C:\' /NOPAUSE \
   </dev/null >"$work/scan.out" 2>&1) || status=$?
check "scan passes its self-check" bash -c "! grep -q 'damaged' '$work/scan.out'"
check "scan exits 0 on an empty drive, got $status" test "$status" = 0

check "svdata dumps the installed data" \
  bash -c "'$prefix/bin/svdata' dump '$lib' | grep -qF 'EICAR-Test-File'"

for page in sv scan svdata msgfile svserver; do
  file=$prefix/share/man/man1/$page.1
  if MANWIDTH=80 man --warnings -l "$file" >"$work/$page.txt" 2>"$work/$page.err"; then
    check "man page $page.1 renders without warnings" test ! -s "$work/$page.err"
    check "man page $page.1 has text" grep -q "^NAME" "$work/$page.txt"
  else
    check "man -l $page.1" false
  fi
  [ -s "$work/$page.err" ] && cat "$work/$page.err" >&2
done

echo "install: $passed passed, $failed failed"
[ "$failed" = 0 ]
