// The benchmark's baseline for scan: walks a directory tree and, for every
// regular file, opens it and reads the bytes scan's partial read needs: a
// small file (up to 12,288 bytes) whole, otherwise the 6,144-byte head, the
// 1,024 bytes around an entry point that neither the head nor the tail
// holds, and up to 7,168 bytes from the 512-byte boundary before the last
// 6,144.  The entry point is an EXE header's (CS + header) * 16 + IP, or
// the target of the first E8/E9 in the first 20 bytes.  Prints the number
// of files read.  Built by scripts/bench.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/bench/reader_walk.h"

namespace {

constexpr size_t kHead = 6144;
constexpr size_t kTail = 6144;
constexpr size_t kSmall = 12288;
constexpr size_t kTailRead = 7168;
constexpr uint64_t kAlign = 512;

uint32_t word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8);
}

// The entry point, or -1 for none.
int64_t entryPoint(const uint8_t* head, size_t n) {
  if (n < 3) return -1;
  if ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M')) {
    if (n < 32) return -1;
    return ((word(head + 0x16) + word(head + 8)) * 16 + word(head + 0x14)) & 0xFFFFF;
  }
  for (size_t i = 0; i < n - 2 && i < 20; ++i) {
    if (head[i] == 0xE8 || head[i] == 0xE9) return static_cast<int64_t>(i + 3 + word(head + i + 1));
  }
  return -1;
}

long readFile(const std::string& path, uint64_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return 0;
  static uint8_t buffer[kSmall];
  if (size <= kSmall) {
    ssize_t n = pread(fd, buffer, kSmall, 0);
    close(fd);
    return n >= 0 ? 1 : 0;
  }
  ssize_t n = pread(fd, buffer, kHead, 0);
  int64_t entry = n > 0 ? entryPoint(buffer, static_cast<size_t>(n)) : -1;
  if (entry >= 0 && static_cast<uint64_t>(entry) + kAlign > kHead &&
      static_cast<uint64_t>(entry) < size - kTail) {
    uint64_t start = static_cast<uint64_t>(entry) & ~(kAlign - 1);
    n = pread(fd, buffer, start == static_cast<uint64_t>(entry) ? kAlign : 2 * kAlign,
              static_cast<off_t>(start));
  }
  n = pread(fd, buffer, kTailRead, static_cast<off_t>((size - kTail) & ~(kAlign - 1)));
  close(fd);
  return n >= 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::readerMain(argc, argv, "scan_reader", readFile);
}
