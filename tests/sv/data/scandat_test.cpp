// The scan.dat loader over hand-made files: block types, record layout,
// scrambling, the checks and their result codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sv/core/job.h"
#include "sv/data/data.h"
#include "sv/data/scandat_format.h"
#include "sv/data/tree.h"
#include "sv/data/scandat.h"
#include "sv/signatures/signatures.h"
#include "sv/validation/crc32.h"
#include "tests/support/temp_tree.h"

namespace sv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Writes scan.dat bytes; the first block's CRC is filled in by finish().
struct DatWriter {
  // b collects the bytes. firstCrc is the offset of the first block's CRC field, and it stays 0
  // until a block is written; a real offset is never 0, since the magic comes first.
  Bytes b;
  size_t firstCrc = 0;

  // All numbers are written little-endian, low byte first.
  void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v) { u8(v), u8(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void bytes(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
  // Writes a block header: the 17-byte magic, a zero CRC field, then type, creation time, major,
  // minor, two fixed fields, and the key length. The defaults are key 5 and version 3.7, which
  // AllBlockTypesLoad reads back.
  DatWriter& block(uint16_t type, uint32_t created, uint16_t keyLength = 5, uint16_t major = 3,
                   uint16_t minor = 7) {
    bytes(
        Bytes{'Q', 'R', 's', 'e', 'a', 'r', 'c', 'h', '.', '1', '2', '3', '4', 't', 'x', 't', 26});
    // Only the first block's CRC offset is kept; later blocks keep a zero CRC.
    if (firstCrc == 0) firstCrc = b.size();
    u32(0);
    u16(type), u32(created), u16(major), u16(minor), u16(10), u32(1000), u16(keyLength);
    return *this;
  }
  // A signature record; lengthWord lets a test set the high bits.
  DatWriter& sig(Bytes pattern, uint16_t id, std::vector<std::pair<Bytes, uint8_t>> subs = {},
                 uint32_t lengthWord = 0, uint16_t extra = 0, bool scrambled = true) {
    // Uses the pattern's size unless lengthWord is given. The loader keeps only the low seven
    // bits, so 0x0185 reads as 5.
    u16(lengthWord != 0 ? lengthWord : static_cast<uint32_t>(pattern.size()));
    // The pattern is taken by value, so scrambling it here leaves the caller's bytes as they were.
    // Type-2 records pass scrambled = false and stay plain.
    if (scrambled) scandat::scramble(pattern.data(), pattern.size());
    bytes(pattern);
    // Then come the id, the extra length, extra bytes filled with 0xEE, the sub-pattern count, and
    // for each sub-pattern a length byte, its bytes, a gap byte and four zero bytes.
    u16(id), u16(extra);
    bytes(Bytes(extra, 0xEE));
    u16(static_cast<uint32_t>(subs.size()));
    for (auto& [sub, gap] : subs)
      u8(static_cast<uint32_t>(sub.size())), bytes(sub), u8(gap), u32(0);
    return *this;
  }
  // A map record holds length, bits, value and a zero word, with no sub-pattern count.
  DatWriter& map(const Bytes& bits, uint16_t value) {
    u16(static_cast<uint32_t>(bits.size()));
    bytes(bits);
    u16(value), u16(0);
    return *this;
  }
  // A zero length word ends the block's records.
  DatWriter& end() { return u16(0), *this; }
  Bytes finish() const {
    Bytes out = b;
    if (firstCrc != 0) {
      // The CRC covers everything after its own 4-byte field up to the end. It is stored with
      // memcpy in host byte order.
      uint32_t crc = crc32(out.data() + firstCrc + 4, out.size() - firstCrc - 4);
      std::memcpy(out.data() + firstCrc, &crc, 4);
    }
    return out;
  }
};

std::vector<uint16_t>* gShown = nullptr;
int capture(ScanJob&, const MessageRequest& request) {
  // Records every number but 10 and 13, so shown holds only the messages the tests check.
  if (gShown != nullptr && request.number != 10 && request.number != 13)
    gShown->push_back(request.number);
  return 0;
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken once per test. Block creation times are set relative to it.
    now = static_cast<uint32_t>(std::time(nullptr));
    gShown = &shown;
    writeNames(now);
  }
  void TearDown() override { gShown = nullptr; }
  // names.dat with one name, last added at the given time.
  void writeNames(uint32_t lastAddition) {
    // Replaces names.dat with one stored record. lastAddition is set on the open tree before
    // closeTree; the loader compares it with the first block's creation time.
    TreeFile names;
    std::string path = dir + "/names.dat";
    fs::remove(path);
    ASSERT_EQ(openTree(names, path.c_str(), kTreeCreate), 0);
    const uint8_t data[] = {0, 0, 'S', 'p', 'e', 'c', 0};
    ASSERT_EQ(treeStore(names, 1, data, sizeof data, kTreeStore), 0);
    names.lastAddition = lastAddition;
    ASSERT_EQ(closeTree(names), 0);
  }
  // Writes the bytes as scan.dat and runs the whole loader on a fresh job whose program directory
  // is the temp tree with a trailing "/". shown is cleared first, and the names tree the loader
  // opened is closed afterwards.
  int load(const Bytes& scanDat) {
    std::ofstream(dir + "/scan.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(scanDat.data()),
               static_cast<std::streamsize>(scanDat.size()));
    job = std::make_unique<ScanJob>();
    job->display = capture;
    std::snprintf(job->programDirectory, sizeof job->programDirectory, "%s/", dir.c_str());
    buildDataPath(*job, job->scanDataPath, "scan.dat");
    shown.clear();
    int result = loadDataFiles(*job);
    closeTree(job->namesTree);
    return result;
  }
  // The same reading from memory, names.dat opened as loadDataFiles opens it.
  int readFromMemory(const Bytes& scanDat) {
    auto memoryJob = std::make_unique<ScanJob>();
    memoryJob->display = capture;
    openTree(memoryJob->namesTree, (dir + "/names.dat").c_str(), kTreeReadOnly);
    int result = readScanData(*memoryJob, host::memoryBytes(scanDat.data(), scanDat.size()));
    closeTree(memoryJob->namesTree);
    return result;
  }
  uint16_t scanFile(const Bytes& data) {
    uint16_t id = 0;
    // Gives the id of the first match in the file set, or 0 when none matched. An id of 0
    // therefore cannot be told from no match.
    return signatureScan(job->fileSignatures, data.data(), data.size(), &id, 1, nullptr, 0) ? id
                                                                                            : 0;
  }

  support::TempTree temp;
  std::string dir = temp.root();
  uint32_t now = 0;
  std::vector<uint16_t> shown;
  std::unique_ptr<ScanJob> job;
};

// Six bytes, one more than the default key length. kSig2 has five, one short of the key of 6 in
// "signature shorter than the key".
const Bytes kSig1 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const Bytes kSig2 = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

// One block of each type. The file record has one sub-pattern 0xAB with gap 102 and 3 extra bytes.
// The unscrambled type-2 record joins the skeleton set, and the ignored block holds a record with
// no sub-pattern count. The map block's values are read as signed (0xFFFE gives -2) and kept in
// file order. A good load shows only 1029.
TEST_F(LoaderTest, AllBlockTypesLoad) {
  DatWriter w;
  w.block(scandat::kFileBlock, now).sig(kSig1, 1, {{{0xAB}, 102}}, 0, 3).end();
  w.block(scandat::kSkeletonBlock, now, 2).sig({0xE8, 0x5D, 0x81}, 0x8002).end();
  w.block(scandat::kExtraBlock, now, 2)
      .sig(kSig2, 3, {}, 0, 0, false)
      .end();                                                   // type 2: not scrambled
  w.block(scandat::kIgnoredBlock, now, 2).map(kSig2, 4).end();  // no sub-pattern count
  w.block(scandat::kMapBlock, now, 2).map({0xFF, 0x0F}, 0xFFFE).map({0x01}, 9);
  ASSERT_EQ(load(w.finish()), 0);
  EXPECT_EQ(shown, (std::vector<uint16_t>{1029}));
  EXPECT_EQ(job->dataMajor, 3);
  EXPECT_EQ(job->dataMinor, 7);
  EXPECT_EQ(job->dataCreated, now);
  EXPECT_EQ(job->fileSignatures.count, 1);
  EXPECT_EQ(job->skeletonSignatures.count, 2);  // the type-2 record went to the skeleton set
  EXPECT_EQ(job->skeletonSignatures.keyLength, 2);
  EXPECT_EQ(job->skeletonSignatures.mode, 1);
  // The pattern sits at offset 1, and 0xAB follows it after one byte, which matches id 1.
  EXPECT_EQ(scanFile({0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0xAB}), 1);
  ASSERT_NE(job->transitionMaps, nullptr);
  EXPECT_EQ(job->transitionMaps->value, -2);
  EXPECT_EQ(job->transitionMaps->mapLength, 2);
  ASSERT_NE(job->transitionMaps->next, nullptr);
  EXPECT_EQ(job->transitionMaps->next->value, 9);
  EXPECT_EQ(job->transitionMaps->next->next, nullptr);
}

// 0x0185 keeps 5, the length of kSig2, so the record reads correctly and scans as id 5.
TEST_F(LoaderTest, LengthWordKeepsLowSevenBits) {
  DatWriter w;
  w.block(scandat::kFileBlock, now).sig(kSig2, 5, {}, 0x0185);
  ASSERT_EQ(load(w.finish()), 0);
  EXPECT_EQ(scanFile(kSig2), 5);
}

// Both file blocks add to the same set, giving count 2.
TEST_F(LoaderTest, TwoFileBlocksFillOneSet) {
  DatWriter w;
  w.block(scandat::kFileBlock, now).sig(kSig1, 1).end();
  w.block(scandat::kFileBlock, now).sig(kSig2, 2);
  ASSERT_EQ(load(w.finish()), 0);
  EXPECT_EQ(job->fileSignatures.count, 2);
  EXPECT_EQ(scanFile(kSig1), 1);
  EXPECT_EQ(scanFile(kSig2), 2);
}

struct BadCase {
  const char* name;
  int result;
  std::function<Bytes(uint32_t now)> make;
};

// Flips the low bit of the byte fromEnd from the end, after finish() computed the CRC, so the
// stored CRC no longer fits.
Bytes withFlippedByte(Bytes b, size_t fromEnd) {
  b[b.size() - fromEnd] ^= 0x01;
  return b;
}

// Built once and called with the current time. Result 2 covers damaged or unusable data, 6 a magic
// mismatch and a names.dat time mismatch, and 5 a signature shorter than the key.
const std::vector<BadCase>& badCases() {
  static const std::vector<BadCase> cases = {
      // No signature at all would make every scan clean.
      {"empty file", 2, [](uint32_t) { return Bytes{}; }},
      {"blocks without signatures", 2,
       [](uint32_t now) { return DatWriter().block(0, now).end().block(4, now).finish(); }},
      {"flipped byte", 2,
       [](uint32_t now) {
         return withFlippedByte(DatWriter().block(0, now).sig(kSig1, 1).finish(), 3);
       }},
      {"wrong magic", 6,
       [](uint32_t now) {
         Bytes b = DatWriter().block(0, now).sig(kSig1, 1).finish();
         b[0] = 'q';
         return b;
       }},
      {"wrong magic of a later block", 6,
       [](uint32_t now) {
         DatWriter w;
         w.block(0, now).sig(kSig1, 1).end().block(0, now);
         w.b[w.b.size() - 37] = 'X';  // inside "QRsearch." of the second block
         return w.finish();
       }},
      {"ends inside the first header", 2,
       [](uint32_t now) {
         Bytes b = DatWriter().block(0, now).finish();
         b.resize(12);
         return b;
       }},
      {"ends inside the magic", 6,
       [](uint32_t) {
         return Bytes{'Q', 'R', 's', 'e', 'a'};
       }},
      {"unknown block type", 2, [](uint32_t now) { return DatWriter().block(9, now).finish(); }},
      {"record cut short", 2,
       [](uint32_t now) {
         DatWriter w;
         w.block(0, now).sig(kSig1, 1);
         w.b.resize(w.b.size() - 1);
         return w.finish();
       }},
      {"extra length 512", 2,
       [](uint32_t now) { return DatWriter().block(0, now).sig(kSig1, 1, {}, 0, 512).finish(); }},
      {"20 sub-patterns", 2,
       [](uint32_t now) {
         return DatWriter()
             .block(0, now)
             .sig(kSig1, 1, std::vector<std::pair<Bytes, uint8_t>>(20, {{1}, 0}))
             .finish();
       }},
      {"sub-pattern of 51 bytes", 2,
       [](uint32_t now) {
         return DatWriter().block(0, now).sig(kSig1, 1, {{Bytes(51, 7), 0}}).finish();
       }},
      {"map record as long as the work buffer", 2,
       [](uint32_t now) { return DatWriter().block(4, now).map(Bytes(16384, 1), 1).finish(); }},
      {"signature shorter than the key", 5,
       [](uint32_t now) { return DatWriter().block(0, now, 6).sig(kSig2, 1).finish(); }},
      {"type 2 with no set before it", 2,
       [](uint32_t now) {
         return DatWriter().block(2, now).sig(kSig2, 1, {}, 0, 0, false).finish();
       }},
      {"later block changes the key length", 2,
       [](uint32_t now) {
         DatWriter w;
         w.block(0, now).sig(kSig1, 1).end().block(0, now, 4).sig(kSig2, 2);
         return w.finish();
       }},
      {"names.dat 101 seconds apart", 6,
       [](uint32_t now) { return DatWriter().block(0, now + 101).sig(kSig1, 1).finish(); }},
      {"names.dat 100 seconds apart", 0,
       [](uint32_t now) { return DatWriter().block(0, now - 100).sig(kSig1, 1).finish(); }},
  };
  return cases;
}

TEST_F(LoaderTest, ResultCodes) {
  // Each case runs through the file loader and through readScanData from memory.
  for (const BadCase& c : badCases()) {
    EXPECT_EQ(load(c.make(now)), c.result) << c.name;
    EXPECT_EQ(readFromMemory(c.make(now)), c.result) << c.name << ", from memory";
  }
}

TEST_F(LoaderTest, FileThatCannotBeReadIsDamagedNotEmpty) {
  // A source larger than the file: every read of it comes back short.
  const Bytes good = DatWriter().block(0, now).sig(kSig1, 1).finish();
  // fileBytes is given the full size while the file holds fewer bytes. Every reading, even with 0
  // bytes kept, gives 2.
  for (size_t kept : {size_t{0}, size_t{20}, good.size() - 1}) {
    std::string path = dir + "/short.dat";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(kept));
    host::FileHandle handle = -1;
    ASSERT_EQ(host::openFile(path.c_str(), host::Access::kRead, host::Share::kDenyNone,
                             host::Create::kOpenExisting, &handle),
              host::kOk);
    job = std::make_unique<ScanJob>();
    job->display = capture;
    EXPECT_EQ(readScanData(*job, host::fileBytes(handle, good.size())), 2) << kept;
    host::closeFile(handle);
  }
}

TEST_F(LoaderTest, AgeAndNamesChecks) {
  // Data and names are 91 days old. The load still succeeds, but 9114 comes before 1029 and
  // exitStatus gives 14.
  uint32_t old = now - 91 * 86400;
  writeNames(old);
  ASSERT_EQ(load(DatWriter().block(0, old).sig(kSig1, 1).finish()), 0);
  EXPECT_EQ(shown, (std::vector<uint16_t>{9114, 1029}));
  EXPECT_EQ(exitStatus(*job), 14);
  // 101 seconds between names.dat and the block gives 6, and 9114 shows twice.
  ASSERT_EQ(load(DatWriter().block(0, old + 101).sig(kSig1, 1).finish()), 6);
  EXPECT_EQ(shown, (std::vector<uint16_t>{9114, 9114}));
  fs::remove(dir + "/names.dat");
  // Without names.dat the result is 6, with 9007 then 9114.
  ASSERT_EQ(load(DatWriter().block(0, now).sig(kSig1, 1).finish()), 6);
  EXPECT_EQ(shown, (std::vector<uint16_t>{9007, 9114}));
  fs::remove(dir + "/scan.dat");
  // The job is set up by hand, since load() would write scan.dat again. A missing scan.dat gives
  // 8.
  job = std::make_unique<ScanJob>();
  job->display = capture;
  std::snprintf(job->programDirectory, sizeof job->programDirectory, "%s/", dir.c_str());
  buildDataPath(*job, job->scanDataPath, "scan.dat");
  EXPECT_EQ(loadDataFiles(*job), 8);
}

}  // namespace
}  // namespace sv
