#!/usr/bin/env bash
# Installs the tools and libraries the build and tests need, only when missing.
set -euo pipefail
need=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have ninja || need+=(ninja-build)
have g++ || need+=(g++)
have nasm || need+=(nasm)
have python3 || need+=(python3)
# Disk images for the system-area tests
have mkfs.fat || [ -x /usr/sbin/mkfs.fat ] || [ -x /sbin/mkfs.fat ] || need+=(dosfstools)
have sfdisk || [ -x /usr/sbin/sfdisk ] || [ -x /sbin/sfdisk ] || need+=(fdisk)
have install-mbr || [ -x /usr/sbin/install-mbr ] || need+=(mbr)
# FAT volumes filled and listed for the volume tests
have mdir || need+=(mtools)
have clang++ || need+=(clang)
have readelf || need+=(binutils)
# The install test renders the manual pages with man -l.
have man || need+=(man-db)
have groff || need+=(groff-base)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
