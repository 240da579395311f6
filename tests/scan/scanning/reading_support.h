// Files written at test time, a small virus list and the per-file record
// for the reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "scan/control/state.h"
#include "scan/scanning/file_reading.h"
#include "scan/signatures/matcher.h"
#include "tests/scan/signatures/pattern_support.h"
#include "tests/support/temp_tree.h"

namespace scan::testing {

// Kind masks as the per-file flow gives them.
constexpr uint32_t kComKind = 0x81;
constexpr uint32_t kExeKind = 0x1042;
constexpr uint32_t kOtherKind = 0x10;

inline ScannedFile file_of(uint32_t kind) {
  ScannedFile f;
  f.kindMask = kind;
  f.ownKindMask = kind;
  return f;
}

// n filler bytes that hold no jump or EXE mark.
inline std::string filler(size_t n) { return std::string(n, '.'); }

inline void put(std::string& s, size_t at, std::string_view bytes) {
  s.replace(at, bytes.size(), bytes);
}

inline void put16(std::string& s, size_t at, uint32_t value) {
  s[at] = static_cast<char>(value & 0xFF);
  s[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// An EXE of `size` bytes whose header gives image length `image` and the
// entry point `entry` (header of 0 paragraphs).
inline std::string exe_file(size_t size, uint32_t image, uint32_t entry) {
  std::string s = filler(size);
  put(s, 0, "MZ");
  put16(s, 2, image % 512);
  put16(s, 4, image / 512);
  put16(s, 8, 0);
  put16(s, 0x14, entry & 15);
  put16(s, 0x16, entry >> 4);
  return s;
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options() = Options{};
    read_seams() = ReadSeams{};
  }

  // Adds an entry found by the given classes and kinds.
  size_t sig(uint32_t flags, const std::string& bytes) {
    if (!list.entries.empty() && list.entries.back().pat == nullptr) list.entries.pop_back();
    list.add(flags, {lit(bytes)});
    return list.entries.size() - 1;
  }
  bool found(size_t entry) const { return (list.entries[entry].flags & sigflag::kFound) != 0; }

  host::FileHandle open(const std::string& content) {
    tree.write("FILE", content);
    return open_path();
  }
  host::FileHandle open_path() {
    host::FileHandle h = 0;
    EXPECT_EQ(host::openFile(tree.path("FILE").c_str(), host::Access::kRead,
                             host::Share::kDenyNone, host::Create::kOpenExisting, &h),
              host::kOk);
    return h;
  }
  void prepare() {
    ASSERT_EQ(build_sig_index(list.list(), kFileSelectMask, 0, kFileClassValues, kFileClassCount),
              0);
    clear_found(list.list());
  }

  // The partial read of content; the reader must leave the file's kind mask active.
  size_t partial(ScannedFile& f, const std::string& content) {
    prepare();
    host::FileHandle h = open(content);
    size_t count = read_partial(f, buffer.data(), content.size(), h);
    host::closeFile(h);
    EXPECT_EQ(active_kind_mask, f.kindMask);
    return count;
  }
  void full(ScannedFile& f, const std::string& content, size_t block = kWorkBufferSize) {
    prepare();
    host::FileHandle h = open(content);
    EXPECT_EQ(read_full(f, h, buffer.data(), block), 0);
    host::closeFile(h);
    EXPECT_EQ(active_kind_mask, f.kindMask);
  }

  support::TempTree tree;
  TestList list;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kWorkBufferSize);
};

}  // namespace scan::testing
