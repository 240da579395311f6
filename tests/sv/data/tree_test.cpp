// Tree files: creation, the four store kinds, lookups, walks, write-back
// and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sv/data/tree.h"
#include "sv/validation/crc32.h"
#include "tests/support/temp_tree.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class TreeFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (tree.open) closeTree(tree);
  }
  Bytes raw() const {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void writeRaw(Bytes bytes, bool fixCrc) {
    if (fixCrc && bytes.size() >= 12) {
      uint32_t crc = crc32(bytes.data() + 12, bytes.size() - 12);
      std::memcpy(bytes.data() + 8, &crc, 4);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  int store(uint32_t key, const std::string& data, int kind) {
    return treeStore(tree, key, reinterpret_cast<const uint8_t*>(data.data()),
                     static_cast<uint16_t>(data.size()), kind);
  }
  std::string lookup(uint32_t key, size_t size = 64, int* result = nullptr) {
    char out[64] = {};
    int r = treeLookup(tree, key, reinterpret_cast<uint8_t*>(out), size);
    if (result) *result = r;
    return r == 0 ? std::string(out) : "<" + std::to_string(r) + ">";
  }
  // A tree holding keys 50, 20, 80 (in that order), closed again.
  void makeSmallTree() {
    ASSERT_EQ(openTree(tree, path.c_str(), kTreeCreate), 0);
    ASSERT_EQ(store(50, "fifty", kTreeStore), 0);
    ASSERT_EQ(store(20, "twenty", kTreeStore), 0);
    ASSERT_EQ(store(80, "eighty", kTreeStore), 0);
    ASSERT_EQ(closeTree(tree), 0);
  }

  support::TempTree temp;
  std::string dir = temp.root(), path = dir + "/t.dat";
  TreeFile tree;
};

TEST_F(TreeFileTest, ModeZeroCreatesAnEmptyValidTree) {
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeCreate), 0);
  ASSERT_EQ(closeTree(tree), 0);
  Bytes bytes = raw();
  ASSERT_EQ(bytes.size(), kTreeHeaderSize);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "F_TREE");
  EXPECT_EQ(bytes[6] | bytes[7] << 8, kTreeVersion);
  uint32_t stored = 0;
  std::memcpy(&stored, bytes.data() + 8, 4);
  EXPECT_EQ(stored, crc32(bytes.data() + 12, bytes.size() - 12));
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeReadOnly), 0);
  EXPECT_EQ(lookup(1), "<-1>");  // empty tree
}

TEST_F(TreeFileTest, MissingFileWithoutCreation) {
  EXPECT_EQ(openTree(tree, path.c_str(), kTreeMustExist), -1);
  EXPECT_EQ(openTree(tree, path.c_str(), kTreeReadOnly), -1);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TreeFileTest, StoreTwiceAndLookupAfterReopen) {
  makeSmallTree();
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeMustExist), 0);
  EXPECT_EQ(store(20, "twenty", kTreeStore), -5);  // same key and data again
  EXPECT_EQ(store(20, "TWENTY", kTreeStore), -4);  // same key, other data
  ASSERT_EQ(closeTree(tree), 0);
  EXPECT_EQ(raw()[26], 1);  // confirmed flag written back
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeReadOnly), 0);
  EXPECT_EQ(lookup(50), "fifty");
  EXPECT_EQ(lookup(20), "twenty");
  EXPECT_EQ(lookup(80), "eighty");
  EXPECT_EQ(lookup(81), "<-3>");
  EXPECT_EQ(lookup(80, 3), "eig");  // never more than the caller's buffer
}

TEST_F(TreeFileTest, ManyKeysInAnyOrder) {
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeCreate), 0);
  for (uint32_t i = 0; i < 300; ++i) {
    uint32_t key = (i * 7919u) % 1000u;
    ASSERT_EQ(store(key, "k" + std::to_string(key), kTreeStore), 0);
  }
  ASSERT_EQ(closeTree(tree), 0);
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeReadOnly), 0);
  for (uint32_t i = 0; i < 300; ++i) {
    uint32_t key = (i * 7919u) % 1000u;
    ASSERT_EQ(lookup(key), "k" + std::to_string(key));
  }
}

TEST_F(TreeFileTest, CompareMarkAndReplace) {
  makeSmallTree();
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeMustExist), 0);
  EXPECT_EQ(store(20, "twenty", kTreeCompare), -5);
  EXPECT_EQ(store(20, "twentY", kTreeCompare), -4);
  EXPECT_EQ(store(21, "x", kTreeCompare), 0);
  EXPECT_EQ(store(22, "x", kTreeMark), 0);
  EXPECT_EQ(lookup(21), "<-3>");  // compare and mark add nothing
  EXPECT_EQ(lookup(22), "<-3>");
  EXPECT_EQ(store(20, "twenty", kTreeMark), -5);    // marks it
  EXPECT_EQ(store(20, "twenty", kTreeCompare), 0);  // a marked node is passed over
  EXPECT_EQ(store(20, "twenty", kTreeStore), -5);   // store clears the mark
  EXPECT_EQ(store(20, "twenty", kTreeCompare), -5);
  EXPECT_EQ(store(50, "FIFTY", kTreeReplace), 0);  // same length: in place
  EXPECT_EQ(lookup(50), "FIFTY");
  uint32_t sizeBefore = tree.fileSize;
  EXPECT_EQ(store(20, "twenty and more", kTreeReplace), 0);  // longer: a new node
  EXPECT_EQ(store(80, "8", kTreeReplace), 0);                // shorter: a new node too
  EXPECT_GT(tree.fileSize, sizeBefore);
  EXPECT_EQ(lookup(20), "twenty and more");
  EXPECT_EQ(lookup(50), "FIFTY");
  EXPECT_EQ(lookup(80), "8");
  ASSERT_EQ(closeTree(tree), 0);
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeReadOnly), 0);  // CRC still right
  EXPECT_EQ(lookup(20), "twenty and more");
  EXPECT_EQ(tree.longest, 15);
}

struct Walked {
  std::vector<uint32_t> keys;
  size_t stopAfter = 0;
};
int visit(const uint8_t* node, size_t length, void* context) {
  auto& w = *static_cast<Walked*>(context);
  uint32_t key = 0;
  std::memcpy(&key, node, 4);
  EXPECT_EQ(length, kTreeNodeFixed + (node[13] | node[14] << 8));
  w.keys.push_back(key);
  return w.keys.size() == w.stopAfter ? 7 : 0;
}

TEST_F(TreeFileTest, WalkInFileOrder) {
  makeSmallTree();
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeReadOnly), 0);
  Walked all;
  EXPECT_EQ(treeWalk(tree, visit, &all), 0);
  EXPECT_EQ(all.keys, (std::vector<uint32_t>{50, 20, 80}));
  Walked two{{}, 2};
  EXPECT_EQ(treeWalk(tree, visit, &two), 7);
  EXPECT_EQ(two.keys.size(), 2u);
}

TEST_F(TreeFileTest, EmptyDataCopiesNothing) {
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeCreate), 0);
  ASSERT_EQ(store(5, "", kTreeStore), 0);
  ASSERT_EQ(store(6, "after", kTreeStore), 0);
  uint8_t out[4] = {'k', 'e', 'e', 'p'};
  EXPECT_EQ(treeLookup(tree, 5, out, sizeof out), 0);
  EXPECT_EQ(std::memcmp(out, "keep", 4), 0);
  EXPECT_EQ(lookup(6), "after");
}

// A writer changes a working copy: the file holds the tree it had until the
// tree is closed, readers see that one, and a second writer is turned away
// (-6) after a bounded wait.  Nothing is left beside the file.
TEST_F(TreeFileTest, AWriterChangesTheFileOnlyWhenItCloses) {
  makeSmallTree();
  const Bytes before = raw();
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeMustExist), 0);
  ASSERT_EQ(store(90, "ninety", kTreeStore), 0);
  EXPECT_EQ(raw(), before);
  TreeFile other;
  EXPECT_EQ(openTree(other, path.c_str(), kTreeMustExist), -6);
  EXPECT_FALSE(other.open);
  ASSERT_EQ(openTree(other, path.c_str(), kTreeReadOnly), 0);
  uint8_t out[8] = {};
  EXPECT_EQ(treeLookup(other, 90, out, sizeof out), -3);
  closeTree(other);
  ASSERT_EQ(closeTree(tree), 0);
  EXPECT_GT(raw().size(), before.size());
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeReadOnly), 0);
  EXPECT_EQ(lookup(90), "ninety");
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir)) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

// An empty file (what a first /AF ended before its close leaves) is a new
// tree for mode 0 and damaged for mode 1.
TEST_F(TreeFileTest, AnEmptyFileIsANewTreeForModeZero) {
  writeRaw({}, false);
  EXPECT_EQ(openTree(tree, path.c_str(), kTreeMustExist), -2);
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeCreate), 0);
  ASSERT_EQ(store(1, "one", kTreeStore), 0);
  ASSERT_EQ(closeTree(tree), 0);
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeReadOnly), 0);
  EXPECT_EQ(lookup(1), "one");
}

// Damaged files: each gives -2, never a crash, a hang or a changed file.
TEST_F(TreeFileTest, DamagedFiles) {
  makeSmallTree();
  const Bytes good = raw();
  const size_t second = kTreeHeaderSize + kTreeNodeFixed + 5;  // the node of key 20
  struct Damage {
    const char* name;
    size_t at;
    uint8_t value;
    bool fixCrc;
    bool atOpen;
  } damages[] = {
      {"flipped data byte", second + 16, 0x55, false, true},
      {"wrong magic", 0, 'X', true, true},
      {"wrong version", 6, 14, true, true},
      {"root beyond the file", 25, 0x10, true, true},
      {"link beyond the file", kTreeHeaderSize + 12, 0x7F, true, false},  // key 50's smaller link
      {"data length beyond the file", second + 14, 0xFF, true, false},
      {"link into the header", kTreeHeaderSize + 9, 0x02, true, false},
  };
  for (const Damage& d : damages) {
    Bytes bad = good;
    bad[d.at] = d.value;
    writeRaw(bad, d.fixCrc);
    int opened = openTree(tree, path.c_str(), kTreeMustExist);
    if (d.atOpen) {
      EXPECT_EQ(opened, -2) << d.name;
    } else {
      ASSERT_EQ(opened, 0) << d.name;
      EXPECT_EQ(lookup(20), "<-2>") << d.name;
      EXPECT_EQ(store(20, "twenty", kTreeStore), -2) << d.name;
      closeTree(tree);
    }
  }
  // A node whose smaller link points back at itself: the search ends.
  Bytes loop = good;
  loop[kTreeHeaderSize + 9] = static_cast<uint8_t>(kTreeHeaderSize);
  std::memset(loop.data() + kTreeHeaderSize + 10, 0, 3);
  writeRaw(loop, true);
  ASSERT_EQ(openTree(tree, path.c_str(), kTreeMustExist), 0);
  EXPECT_EQ(lookup(10), "<-2>");
  closeTree(tree);
  // Too short for a header; mode 0 must not empty it.
  writeRaw(Bytes(good.begin(), good.begin() + 20), false);
  EXPECT_EQ(openTree(tree, path.c_str(), kTreeCreate), -2);
  EXPECT_EQ(raw().size(), 20u);
}

}  // namespace
}  // namespace sv
