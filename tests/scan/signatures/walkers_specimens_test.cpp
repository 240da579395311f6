// No walker recognises a program of tests/specimens: the clean program,
// the harmless specimens that append a body, and the boot specimens.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/bytes.h"
#include "scan/signatures/walkers.h"
#include "tests/scan/signatures/walker_support.h"

namespace scan {
namespace {

using testing::Bytes;

constexpr size_t kCodeSize = 6144;

Bytes code_from(const Bytes& file, size_t at) {
  if (at >= file.size()) return {};
  return Bytes(file.begin() + static_cast<ptrdiff_t>(at),
               file.begin() + static_cast<ptrdiff_t>(std::min(file.size(), at + kCodeSize)));
}

// The code the EXE-side walkers see: the file's start, its entry point (an
// EXE) or the target of a near jump among its first three bytes.
std::vector<Bytes> exe_side_codes(const Bytes& file) {
  std::vector<Bytes> codes = {code_from(file, 0)};
  if (file.size() >= 0x18 && file[0] == 'M' && file[1] == 'Z') {
    codes.push_back(code_from(file, host::le16(&file[8]) * 16u + host::le16(&file[0x14]) +
                                        host::le16(&file[0x16]) * 16u));
    return codes;
  }
  for (size_t i = 0; i < 3 && i + 3 <= file.size(); ++i) {
    if (file[i] != 0xE9) continue;
    codes.push_back(code_from(file, (host::le16(&file[i + 1]) + 3u + i) & 0xFFFF));
    break;
  }
  return codes;
}

TEST(Walkers, RecogniseNoSpecimenProgram) {
  int programs = 0;
  const std::filesystem::path dir = std::string(VELTRA_BUILD_DIR) + "/tests/specimens";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".com" && ext != ".exe" && ext != ".bin") continue;
    const Bytes file = testing::read_file(entry.path().string());
    ++programs;
    for (const Bytes& code : exe_side_codes(file))
      for (const ExeWalker& walker : kExeWalkers)
        EXPECT_FALSE(exe_walk_recognised(testing::walk_exe(walker.walk, code)))
            << walker.name << " " << entry.path().filename();
    if (ext == ".exe") continue;
    for (const ComWalker& walker : kComWalkers)
      EXPECT_FALSE(com_walk_recognised(testing::walk_com(walker.walk, file)))
          << walker.name << " " << entry.path().filename();
  }
  EXPECT_GE(programs, 9);
}

}  // namespace
}  // namespace scan
