// The benchmark's baseline: walks a directory tree and, for every regular
// file, opens it and reads the 2 KB at its entry point (an EXE header's
// CS:IP, a leading near or short jump's target, else the start).  Prints
// the number of files read.  Built by scripts/bench.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/bench/reader_walk.h"

namespace {

constexpr size_t kWindow = 2048;

uint16_t word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

long entryPoint(const uint8_t* head, ssize_t n) {
  if (n >= 0x18 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'))) {
    return word(head + 8) * 16L + static_cast<int16_t>(word(head + 0x16)) * 16L + word(head + 0x14);
  }
  if (n >= 3 && head[0] == 0xE9) return static_cast<uint16_t>(word(head + 1) + 3);
  if (n >= 2 && head[0] == 0xEB) return static_cast<int8_t>(head[1]) + 2;
  return 0;
}

long readFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return 0;
  uint8_t buffer[kWindow];
  ssize_t n = read(fd, buffer, 256);
  long entry = entryPoint(buffer, n);
  if (entry < 0) entry = 0;
  ssize_t got = pread(fd, buffer, kWindow, entry);
  close(fd);
  return got >= 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::readerMain(argc, argv, "plain_reader", [](const std::string& path, uint64_t) { return readFile(path); });
}
