// Running the decryptor walkers in the tests: EXE-side walkers over a copy
// of exactly the bytes given (so AddressSanitizer sees a read past them),
// COM-side walkers over a file in memory with its head copy as work area,
// and the walker shapes assembled at build time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/scanning/file_reading.h"
#include "scan/signatures/walkers.h"

namespace scan::testing {

using Bytes = std::vector<uint8_t>;
using ExeWalk = int16_t (*)(uint8_t*, size_t);
using ComWalk = int16_t (*)(WalkerContext&);

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A shape of tests/specimens/walkers, assembled into the build tree.
inline Bytes shape(const std::string& name) {
  Bytes bytes =
      read_file(std::string(VELTRA_BUILD_DIR) + "/tests/specimens/walkers/" + name + ".bin");
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes repeat(uint8_t byte, size_t count) {
  return Bytes(count, byte);
}

// bytes with `inserted` placed before position at.
inline Bytes insert_at(Bytes bytes, size_t at, const Bytes& inserted) {
  bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), inserted.begin(), inserted.end());
  return bytes;
}

inline int16_t walk_exe(ExeWalk walk, const Bytes& code) {
  std::unique_ptr<uint8_t[]> work(new uint8_t[code.size()]);
  std::copy(code.begin(), code.end(), work.get());
  return walk(work.get(), code.size());
}

// A COM file in memory, its head copy in a work area of exactly that size.
struct ComFile {
  Bytes file;
  std::unique_ptr<uint8_t[]> work;
  WalkerContext context;

  explicit ComFile(Bytes bytes, size_t head = kHeadCopySize, size_t source_size = SIZE_MAX)
      : file(std::move(bytes)) {
    const size_t length = std::min(file.size(), head);
    work.reset(new uint8_t[length]);
    std::copy_n(file.begin(), length, work.get());
    context.file = host::memoryBytes(file.data(), std::min(file.size(), source_size));
    context.work = work.get();
    context.length = static_cast<uint16_t>(length);
    context.file_size = static_cast<uint16_t>(file.size());
  }
  int16_t walk(ComWalk walker) {
    std::copy_n(file.begin(), context.length, work.get());
    return walker(context);
  }
};

inline int16_t walk_com(ComWalk walk, const Bytes& file, size_t head = kHeadCopySize) {
  return ComFile(file, head).walk(walk);
}

}  // namespace scan::testing
