// Head analysis on bytes in memory: entry points of EXE and jump-entry
// files, the skip of large programs and what cancels it, the compressor
// marks and the head copy.
#include <cstring>

#include "tests/scan/scanning/reading_support.h"

namespace scan::testing {
namespace {

using namespace std::string_literals;

using HeadTest = ReaderTest;

// Only the 32-byte header is built, so the head the analyser sees is exactly the header. The entry
// is split as exe_file does it: the low nibble goes into IP and the rest goes into CS paragraphs.
std::string exe_head(uint32_t image, uint32_t entry) { return exe_file(32, image, entry); }

// Each head is passed with a file length equal to its own size, so no case here reaches the skip
// rules and every call returns 0.
TEST_F(HeadTest, EntryPoints) {
  // Worked wrap: the header is 2 paragraphs (32 bytes) and CS:IP is FFFF:0020. CS*16+IP is
  // 0xFFFF0+0x20 = 0x100010, which wraps to 0x10, and adding the 32 header bytes gives the
  // expected offset 0x30.
  std::string wrapped = exe_head(64, 0);
  put16(wrapped, 8, 2);        // header paragraphs
  put16(wrapped, 0x16, 0xFFFF);  // CS: the address wraps at 1 MiB
  put16(wrapped, 0x14, 0x20);
  // offset is the expected entryOffset; entryClass is 5 for an EXE entry and 6 for a jump entry;
  // firstJump is where the first jump or call opcode sits, or kNoJump. Jump targets in the table
  // are position + 3 + word, e.g. E8 10 00 at 4 gives 4+3+16 = 23.
  struct Case {
    const char* what;
    std::string head;
    uint32_t kind;
    bool allFiles;
    bool known;
    uint32_t offset;
    int entryClass;
    int firstJump;
  } cases[] = {
      {"jump at 0", "\xE9\x03\x00"s + filler(7), kComKind, false, true, 6, 6, 0},
      {"call at the fifth byte", "....\xE8\x10\x00"s + filler(5), kComKind, false, true, 23, 6, 4},
      {"first of two jumps", "\xE8\x01\x00\xE9\x05\x00"s + filler(4), kComKind, false, true, 4, 6, 0},
      {"jump at position 19", filler(19) + "\xE9\x01\x00"s, kComKind, false, true, 23, 6, 19},
      {"jump at position 20", filler(20) + "\xE9\x01\x00"s, kComKind, false, false, 0, 0, kNoJump},
      {"word past the head", "..\xE9", kComKind, false, false, 0, 0, kNoJump},
      {"two bytes", "\xE9\x01", kComKind, false, false, 0, 0, kNoJump},
      {"MZ head of 31 bytes", exe_head(1000, 0x100).substr(0, 31), kExeKind, false, false, 0, 0,
       kNoJump},
      {"MZ head of 32 bytes", exe_head(1000, 0x100), kExeKind, false, true, 0x100, 5, kNoJump},
      {"ZM head", "ZM" + exe_head(1000, 0x120).substr(2), kExeKind, false, true, 0x120, 5, kNoJump},
      {"entry wraps at 1 MiB", wrapped, kExeKind, false, true, 0x30, 5, kNoJump},
      {"data file", "\xE9\x03\x00"s + filler(7), 0, false, false, 0, 0, kNoJump},
      {"data file with /A", "\xE9\x03\x00"s + filler(7), 0xCB, true, true, 6, 6, 0},
      {"overlay", "\xE9\x03\x00"s + filler(7), kOtherKind, false, false, 0, 0, kNoJump},
  };
  // Options persist between cases, so allFiles is set on every pass rather than only for the /A
  // row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options().allFiles = c.allFiles;
    ScannedFile f = file_of(c.kind);
    // Under /A the file has no own kind, while kindMask 0xCB from the table still lets the head be
    // analysed.
    if (c.allFiles) f.ownKindMask = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.head.data());
    EXPECT_EQ(analyse_head(f, bytes, c.head.size(), c.head.size()), 0);
    EXPECT_EQ(f.read.entryKnown, c.known);
    EXPECT_EQ(f.read.firstJump, c.firstJump);
    // An unknown entry leaves offset and class unchecked; only the jump position is compared.
    if (!c.known) continue;
    EXPECT_EQ(f.read.entryOffset, c.offset);
    EXPECT_EQ(f.read.entryClass, c.entryClass);
    // The analyser widens kindMask with the entry bit that matches the class it found.
    EXPECT_TRUE(f.kindMask & (c.entryClass == 5 ? kKindExeEntry : kKindJumpEntry));
  }
}

// The rows show the skip needs all three: an entry beyond 20480, an image length within 1023 bytes
// of the file length, and an entry at least 8000 bytes before the image end (or past it).
TEST_F(HeadTest, DeepEntryInAFullImageSkipsTheFile) {
  struct Case {
    uint32_t image;
    uint32_t entry;
    uint64_t length;
    bool skip;
  } cases[] = {
      {100000, 30000, 100000, true},
      {100000, 20480, 100000, false},  // entry not beyond 20480
      {100000, 20481, 100000, true},
      {100000, 30000, 101023, true},   // image within 1023 bytes of the length
      {100000, 30000, 101024, false},
      {100000, 30000, 98977, true},
      {100000, 30000, 98976, false},
      {40000, 32000, 40000, true},     // 8000 bytes from the end
      {40001, 32002, 40001, false},    // 7999
      {100000, 0xFFFFF, 100000, true}, // entry past the end, far from it
  };
  // The entry stays known even when the call returns -1, so it is recorded before the skip is
  // decided.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.image << " " << c.entry << " " << c.length);
    ScannedFile f = file_of(kExeKind);
    std::string head = exe_head(c.image, c.entry);
    EXPECT_EQ(analyse_head(f, reinterpret_cast<const uint8_t*>(head.data()), head.size(), c.length),
              c.skip ? -1 : 0);
    EXPECT_TRUE(f.read.entryKnown);
  }
}

// The target is word + 3. The rows skip only when the target lies beyond 12288 and more than 12288
// bytes from the file length, e.g. 20003 against a length of 32292 is 12289 away.
TEST_F(HeadTest, FarJumpSkipsTheFile) {
  struct Case {
    uint32_t word;
    uint64_t length;
    bool skip;
  } cases[] = {
      {20000, 100, true},      // target 20003, far past the end
      {20000, 20003, false},   // target at the end
      {20000, 32291, false},   // 12288 bytes away: not more than 12288
      {20000, 32292, true},
      {12285, 100000, false},  // target 12288: not beyond 12288
      {12286, 100000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.word << " " << c.length);
    ScannedFile f = file_of(kComKind);
    // Ten bytes with E9 at 0; put16 then writes the little-endian displacement at 1.
    std::string head = "\xE9" + filler(9);
    put16(head, 1, c.word);
    EXPECT_EQ(analyse_head(f, reinterpret_cast<const uint8_t*>(head.data()), head.size(), c.length),
              c.skip ? -1 : 0);
  }
}

// Each option is tried alone against both an EXE head and a jump head that would otherwise be
// skipped.
TEST_F(HeadTest, OptionsAndSystemFilesCancelTheSkip) {
  bool Options::*cancelling[] = {
      &Options::allFiles,       &Options::addFile,       &Options::addRecovery,
      &Options::addValidation,  &Options::checkFileCcf,  &Options::certify,
      &Options::checkFile,      &Options::checkRecovery, &Options::checkValidation,
      &Options::removeFile,     &Options::removeRecovery, &Options::removeValidation,
  };
  std::string exe = exe_head(100000, 30000);
  // 0x4E20 is 20000, so the target is 20003, which is 79997 bytes from a length of 100000 and far
  // enough to skip.
  std::string jump = "\xE9\x20\x4E" + filler(7);  // target 20003
  for (const std::string& head : {exe, jump}) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
    for (bool Options::*option : cancelling) {
      // The reset keeps any earlier option from cancelling the skip on this pass.
      options() = Options{};
      options().*option = true;
      ScannedFile f = file_of(head[0] == 'M' ? kExeKind : kComKind);
      EXPECT_EQ(analyse_head(f, bytes, head.size(), 100000), 0);
    }
    options() = Options{};
    ScannedFile system = file_of(kComKind);
    // A nonzero systemFile cancels the skip just as the options do.
    system.systemFile = 2;
    EXPECT_EQ(analyse_head(system, bytes, head.size(), 100000), 0);
    ScannedFile plain = file_of(kComKind);
    // This control shows the same head is skipped with nothing set.
    EXPECT_EQ(analyse_head(plain, bytes, head.size(), 100000), -1);
    // Fast and other options leave the skip alone.
    options().pklite = false;
    options().headSize = 0x800;
    options().fullReadOption = true;
    EXPECT_EQ(analyse_head(plain, bytes, head.size(), 100000), -1);
  }
}

// Detector seam that accepts any bytes, so only the options and the kind decide the marks.
bool always(const uint8_t*, size_t) { return true; }

TEST_F(HeadTest, CompressorMarksOnlyForProgramsWithTheScanningOn) {
  read_seams().isLzexe = always;
  read_seams().isPklite = always;
  struct Case {
    uint32_t ownKind;
    bool lzexe;
    bool pklite;
  } cases[] = {{kComKind, true, true}, {kExeKind, true, false}, {kExeKind, false, true},
               {kOtherKind, true, true}, {0, true, true}};
  // 3000 bytes is longer than the head copy, so the copy length is capped by kHeadCopySize and not
  // by the input.
  std::string head = filler(3000);
  for (const Case& c : cases) {
    options().lzexe = c.lzexe;
    options().pklite = c.pklite;
    // Own kind 0 models a data file under /A: its kindMask is 0xCB, but it has no program kind of
    // its own.
    options().allFiles = c.ownKind == 0;
    ScannedFile f = file_of(c.ownKind | (c.ownKind == 0 ? 0xCB : 0));
    f.ownKindMask = c.ownKind;
    analyse_head(f, reinterpret_cast<const uint8_t*>(head.data()), head.size(), head.size());
    // COM (0x81) has bit 0 and EXE (0x1042) has bit 1, while overlays (0x10) and data have
    // neither, so only the first two can get a mark.
    const bool program = (c.ownKind & 3) != 0;
    EXPECT_EQ(f.read.lzexe, program && c.lzexe) << c.ownKind;
    EXPECT_EQ(f.read.pklite, program && c.pklite) << c.ownKind;
    // The head copy: the first 2048 bytes as read.
    EXPECT_EQ(f.read.headCount, kHeadCopySize);
    EXPECT_EQ(std::memcmp(f.read.head, head.data(), kHeadCopySize), 0);
  }
  // With the default seams, ten filler bytes get no mark, and the copy holds only the 10 bytes
  // given.
  read_seams() = ReadSeams{};
  ScannedFile f = file_of(kComKind);
  analyse_head(f, reinterpret_cast<const uint8_t*>(head.data()), 10, 10);
  EXPECT_FALSE(f.read.lzexe || f.read.pklite);
  EXPECT_EQ(f.read.headCount, 10u);
}

}  // namespace
}  // namespace scan::testing
