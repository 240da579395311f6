// A file in memory with the copies the scan's reader keeps of it: the head
// copy (plain, at most 2048 bytes) and the tail copy (biased, at most 4000
// bytes), each allocated at exactly its size so AddressSanitizer sees a
// read past it, and the per-file facts over them.  For the detector tests,
// the fuzz target and the benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "scan/signatures/file_input.h"
#include "scan/signatures/matcher.h"

namespace scan::testing {

inline constexpr size_t kScannedHead = 2048;
inline constexpr size_t kScannedTail = 4000;

struct ScannedFile {
  std::vector<uint8_t> file;
  std::unique_ptr<uint8_t[]> head, tail;
  FileInput input;

  // second: the stamp's seconds (60 and 62 only a FAT entry holds).
  explicit ScannedFile(std::vector<uint8_t> bytes, uint8_t second = 0,
                       size_t tailLength = kScannedTail)
      : file(std::move(bytes)) {
    const size_t headCount = std::min(file.size(), kScannedHead);
    const size_t tailCount = std::min(file.size(), tailLength);
    head.reset(new uint8_t[headCount]);
    tail.reset(new uint8_t[tailCount]);
    std::copy_n(file.begin(), headCount, head.get());
    bias_copy(tail.get(), file.data() + (file.size() - tailCount), tailCount);
    input.head = head.get();
    input.headCount = headCount;
    input.tail = tail.get();
    input.tailLength = tailCount;
    input.lengthSeen = static_cast<uint32_t>(file.size());
    input.lastWrite = {1994, 6, 1, 12, 0, second};
    input.file = host::memoryBytes(file.data(), file.size());
  }
  ScannedFile(const ScannedFile&) = delete;
  ScannedFile& operator=(const ScannedFile&) = delete;
};

}  // namespace scan::testing
