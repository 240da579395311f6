// Test support for the scan window: files in memory, a job with its work
// buffer, byte images written from readable pieces, and nasm for entry code.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sv/core/job.h"
#include "sv/engine/window.h"
#include "tests/support/oracle.h"

namespace sv::test {

using Bytes = std::vector<uint8_t>;

// A file image read through a WindowSource; counts the reads of its loads.
struct MemoryFile {
  Bytes bytes;
  int reads = 0;

  WindowSource source() const { return WindowSource(host::memoryBytes(bytes.data(), bytes.size())); }
};

// A job with a work buffer allocated as the program allocates it.
struct WindowJob {
  std::unique_ptr<ScanJob> job = std::make_unique<ScanJob>();
  std::vector<uint8_t> buffer;
  int size = 0;  // sizeInOut after the load

  explicit WindowJob(uint32_t options = 0) {
    job->optionFlags = options;
    job->scanWindowSize = (options & kOptFast) ? 1024 : 2048;
    buffer.assign(job->workBufferSize + kGuardBytes, 0xA5);  // stale bytes
    job->workBuffer = buffer.data();
  }
  int load(MemoryFile& file, const char* path = "C:\\T.COM", int64_t recordSize = -1) {
    size = job->workBufferSize;
    const uint64_t s = recordSize < 0 ? file.bytes.size() : static_cast<uint64_t>(recordSize);
    const WindowSource source = file.source();
    const int result = loadScanWindowFrom(*job, source, path, s, buffer.data(), &size);
    file.reads += static_cast<int>(source.sourceReads());
    return result;
  }
  int32_t windowOffset() { return sv::windowOffset(*job); }
  int32_t entryOffset() { return sv::entryOffset(*job); }
  const uint8_t* data() { return windowData(*job); }
  Bytes loaded() { return Bytes(data(), data() + job->loadedLength); }
};

// size bytes of fill with pieces placed at offsets.
struct Piece {
  int64_t offset;
  Bytes bytes;
};
inline Bytes image(size_t size, std::initializer_list<Piece> pieces, uint8_t fill = 0x90) {
  Bytes out(size, fill);
  for (const Piece& p : pieces) {
    for (size_t i = 0; i < p.bytes.size(); ++i)
      out.at(static_cast<size_t>(p.offset) + i) = p.bytes[i];
  }
  return out;
}

// E9 from `at` to `target` (a near jump as the tracer reads it).
inline Bytes jumpNear(int64_t at, int64_t target) {
  const auto disp = static_cast<uint16_t>(target - at - 3);
  return {0xE9, static_cast<uint8_t>(disp), static_cast<uint8_t>(disp >> 8)};
}

// An EXE header: "MZ", header paragraphs, SS, IP, CS.
inline Bytes exeHeader(uint16_t paragraphs, uint16_t cs, uint16_t ip, uint16_t ss = 0) {
  Bytes h(32, 0);
  h[0] = 'M';
  h[1] = 'Z';
  auto put = [&h](int at, uint16_t v) {
    h[at] = static_cast<uint8_t>(v);
    h[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put(0x08, paragraphs);
  put(0x0E, ss);
  put(0x14, ip);
  put(0x16, cs);
  return h;
}

inline support::Oracle nasm() {
  return support::programOracle("nasm", "nasm -v");
}

// 16-bit code assembled by nasm (org 0).
inline Bytes assemble(const std::string& source) {
  // Unique names: test processes may run side by side.
  static int count = 0;
  const std::string base =
      testing::TempDir() + "/sv_entry_" + std::to_string(getpid()) + "_" + std::to_string(count++);
  const std::string in = base + ".asm";
  const std::string out = base + ".bin";
  std::ofstream(in) << "bits 16\n" << source << "\n";
  const std::string command = "nasm -f bin -o " + out + " " + in;
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "nasm failed on:\n" << source;
    return {};
  }
  std::ifstream file(out, std::ios::binary);
  Bytes bytes{std::istreambuf_iterator<char>(file), {}};
  std::remove(in.c_str());
  std::remove(out.c_str());
  return bytes;
}

}  // namespace sv::test
