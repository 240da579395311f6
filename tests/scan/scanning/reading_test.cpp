// The partial and full reads of files written at test time: which class is
// searched over which file bytes, the entry region and tail reads, the
// /FAST sizes, the skip of large programs, the block overlap and tail of
// the full read, the validation feed and the entry window copy.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "tests/scan/control/child.h"
#include "tests/scan/scanning/reading_support.h"

namespace scan::testing {
namespace {

using namespace std::string_literals;
using sigflag::kClass1;
using sigflag::kClass2;
using sigflag::kClass3;
using sigflag::kClass4;
using sigflag::kCom;
using sigflag::kOtherProgram;

// Class 0 needs the whole-buffer bit with both program kinds. Classes 5 and 7 share the EXE entry
// bit, and 7 adds the long-entry bit.
constexpr uint32_t kClass0 = sigflag::kWholeBuffer | kCom | sigflag::kExe;
constexpr uint32_t kClass5 = sigflag::kExeEntry;
constexpr uint32_t kClass6 = sigflag::kComEntry;
constexpr uint32_t kClass7 = sigflag::kExeEntry | sigflag::kExeLongEntry;
// Five bytes long, so a signature placed at 507 ends at 512.
const std::string kSig = "SIGNA";

// The reader keeps file bytes in biased form, so expected buffer contents are passed through
// bias_buffer too.
std::vector<uint8_t> biased_bytes(const std::string& s, size_t at, size_t n) {
  std::vector<uint8_t> out(s.begin() + static_cast<ptrdiff_t>(at),
                           s.begin() + static_cast<ptrdiff_t>(at + n));
  bias_buffer(out.data(), out.size());
  return out;
}

using Reading = ReaderTest;

// From the rows, a 20000-byte COM file has these windows: class 1 covers bytes 0..512, class 2
// covers 412..1024, class 3 covers 924..6000 and class 4 covers the last 6000 bytes. Overlays
// search class 1 in both the first 6000 bytes and the tail.
TEST_F(Reading, EachClassSearchesItsFileBytes) {
  struct Case {
    uint32_t kind;
    uint32_t flags;
    size_t size;
    size_t at;
    bool hit;
  } cases[] = {
      {kComKind, kCom | kClass1, 20000, 0, true},
      {kComKind, kCom | kClass1, 20000, 507, true},  // ends at 512
      {kComKind, kCom | kClass1, 20000, 508, false},
      {kComKind, kCom | kClass2, 20000, 412, true},
      {kComKind, kCom | kClass2, 20000, 411, false},
      {kComKind, kCom | kClass2, 20000, 1019, true},
      {kComKind, kCom | kClass2, 20000, 1020, false},
      {kComKind, kCom | kClass3, 20000, 924, true},
      {kComKind, kCom | kClass3, 20000, 923, false},
      {kComKind, kCom | kClass3, 20000, 5995, true},
      {kComKind, kCom | kClass3, 20000, 5996, false},
      {kComKind, kCom | kClass4, 20000, 14000, true},  // the last 6000 bytes
      {kComKind, kCom | kClass4, 20000, 13999, false},
      {kComKind, kCom | kClass4, 20000, 19995, true},
      {kComKind, kCom | kClass4, 20000, 100, false},
      {kComKind, kCom | kClass3, 10000, 5996, false},  // small file: one read
      {kComKind, kCom | kClass4, 10000, 4000, true},
      {kComKind, kCom | kClass4, 10000, 3999, false},
      {kComKind, kCom | kClass1, 20000, 5000, false},
      {kOtherKind, kOtherProgram | kClass1, 20000, 5000, true},  // overlays: first 6000 bytes
      {kOtherKind, kOtherProgram | kClass1, 20000, 5996, false},
      {kOtherKind, kOtherProgram | kClass4, 20000, 100, true},
      {kOtherKind, kOtherProgram | kClass1, 20000, 19000, true},  // and the tail
      {kOtherKind, kOtherProgram | kClass2, 20000, 412, false},
      {kComKind, kOtherProgram | kClass1, 20000, 0, false},  // wrong kind
      {kComKind, kClass0, 20000, 3000, false},               // class 0 only with /SWF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.flags << std::dec << " at " << c.at
                                      << " of " << c.size);
    // A fresh list per case, so entry e is the only signature and found(e) reflects just this
    // placement.
    list = TestList{};
    size_t e = sig(c.flags, kSig);
    std::string content = filler(c.size);
    put(content, c.at, kSig);
    ScannedFile f = file_of(c.kind);
    partial(f, content);
    EXPECT_EQ(found(e), c.hit);
  }
}

// The file is exactly 10 bytes and the target is 3 + word. SIGN sits at 5 in the last two rows, so
// a class 6 search that starts at the target 7 misses it.
TEST_F(Reading, TenByteJumpComIsReadOnceAndSearchedFromTheJumpTarget) {
  struct Case {
    std::string content;
    bool hit;
  } cases[] = {
      {"\xE9\x03\x00...SIGN"s, true},   // target 6
      {"\xE9\x02\x00..SIGN."s, true},   // target 5
      {"\xE9\x04\x00..SIGN."s, false},  // target 7: the bytes lie before it
  };
  for (const Case& c : cases) {
    list = TestList{};
    size_t e = sig(kClass6, "SIGN");
    ScannedFile f = file_of(kComKind);
    EXPECT_EQ(partial(f, c.content), 10u);
    EXPECT_EQ(found(e), c.hit) << c.content;
    EXPECT_EQ(f.read.lengthSeen, 10u);
    EXPECT_EQ(f.read.entryClass, kEntryClassJump);
    EXPECT_EQ(f.read.lastLength, 10u);
  }
}

// The entry found in the head widens the file's kind mask, while the
// head's searches wait to run together or when the file is then skipped;
// afterwards the widened mask is the active one (partial() and full()
// check it).
TEST_F(Reading, WidenedKindMaskIsActiveAfterTheRead) {
  // Kind 0x01 lacks the jump-entry bit; for both a one-read size and a larger one the E9 at 0 must
  // add it.
  for (size_t size : {10u, 9000u}) {
    list = TestList{};
    sig(kClass6, "SIGN");
    ScannedFile f = file_of(0x01);
    std::string content = "\xE9\x03\x00...SIGN"s;
    content.resize(size, '.');
    partial(f, content);
    EXPECT_EQ(f.kindMask & kKindJumpEntry, kKindJumpEntry) << size;
  }
  // Image equals the file length and the entry is at 30000, so the head rules skip this file.
  const std::string deep = exe_file(100000, 100000, 30000);  // skipped
  // The EXE entry bit is cleared first, so the read has to widen the mask itself before partial()
  // and full() compare it with active_kind_mask.
  ScannedFile f = file_of(kExeKind & ~kKindExeEntry);
  partial(f, deep);
  EXPECT_TRUE(f.read.skipped);
  ScannedFile g = file_of(kExeKind & ~kKindExeEntry);
  full(g, deep);
  EXPECT_TRUE(g.read.skipped);
}

// The header occupies 0 paragraphs, so the entry is a file offset. The region starts at the entry
// rounded down to 512 (20300 gives 19968) and spans 1024 bytes, with class 5 limited to the 512
// bytes from the entry.
TEST_F(Reading, EntryRegionOfExePrograms) {
  struct Case {
    uint32_t entry;
    uint32_t flags;
    size_t at;  // from the entry
    bool hit;
  } cases[] = {
      {20300, kClass5, 0, true},  // region 19968 .. 20992
      {20300, kClass5, 507, true},
      {20300, kClass5, 508, false},  // past the 512 bytes of class 5
      {20300, kClass7, 600, true},
      {20300, kClass7, 688, false},  // past the region read
      {20480, kClass7, 600, false},  // on a boundary: 512 bytes read
      {20480, kClass5, 0, true},
      {5800, kClass5, 400, true},    // beyond the head: read again
      {3000, kClass7, 700, true},    // inside the head
      {43855, kClass5, 0, true},     // the last entry with its own read
      {45000, kClass7, 700, true},   // in the last 6144 bytes: the tail read
      {45000, kClass5, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.entry << " +" << c.at);
    list = TestList{};
    size_t e = sig(c.flags, kSig);
    std::string content = exe_file(50000, 1000, c.entry);
    put(content, c.entry + c.at, kSig);
    ScannedFile f = file_of(kExeKind);
    // The last read is the tail: 50000-6144 = 43856, rounded down to 512 is 43520, which leaves
    // 6480 bytes. Entries from 43856 on fall inside it.
    EXPECT_EQ(partial(f, content), 50000u - 43520u);
    EXPECT_EQ(found(e), c.hit);
    EXPECT_EQ(f.read.entryClass, kEntryClassExe);
  }
}

// The fast sizes make 5000 exceed the small-file limit of 4148. The tail starts at 5000-2100 =
// 2900, rounded down to 2560, which gives a last read of 2440.
TEST_F(Reading, FastSizesOnA5000ByteFile) {
  struct Case {
    bool fast;
    uint32_t flags;
    size_t at;
    bool hit;
  } cases[] = {
      {false, kCom | kClass3, 3000, true},   // small file: one read of all of it
      {true, kCom | kClass3, 3000, false},   // head of 2048 bytes only
      {true, kCom | kClass3, 2043, true},
      {true, kCom | kClass4, 2560, true},    // tail read from 2560
      {true, kCom | kClass4, 2559, false},
      {true, kClass6, 2300, true},           // entry 2300: region 2048 .. 3072
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fast << " " << c.at);
    options() = Options{};
    if (c.fast) {
      options().headSize = 2048;
      options().tailSize = 2100;
      options().smallFileLimit = 4148;
    }
    list = TestList{};
    size_t e = sig(c.flags, kSig);
    std::string content = filler(5000);
    // The word 0x08F9 is 2297, plus 3 gives 2300, whose region is 2048..3072.
    put(content, 0, "\xE9\xF9\x08"s);  // jump to 2300
    put(content, c.at, kSig);
    ScannedFile f = file_of(kComKind);
    EXPECT_EQ(partial(f, content), c.fast ? 2440u : 5000u);
    EXPECT_EQ(found(e), c.hit);
  }
}

TEST_F(Reading, SizesAroundTheSmallFileLimit) {
  struct Case {
    size_t size;
    size_t lastRead;
  } cases[] = {{0, 0}, {1, 1}, {12288, 12288}, {12289, 6145}, {100000, 6304}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    list = TestList{};
    size_t e = sig(kCom | kClass4, "S");
    std::string content = filler(c.size);
    // The final byte is the class 4 signature, so only the tail read can find it.
    if (c.size > 0) content.back() = 'S';
    ScannedFile f = file_of(kComKind);
    EXPECT_EQ(partial(f, content), c.lastRead);
    EXPECT_EQ(f.read.lengthSeen, c.size);
    EXPECT_EQ(f.read.lastLength, c.lastRead);
    EXPECT_EQ(found(e), c.size > 0);
    EXPECT_FALSE(f.read.entryKnown);
    EXPECT_FALSE(f.read.skipped);
  }
}

TEST_F(Reading, SparseFileOf4GiBReadsHeadEntryAndTailOnly) {
  // ftruncate makes a sparse 4 GiB file, so only the three pwrite calls store data.
  const uint64_t size = uint64_t{4} << 30;
  const uint32_t entry = 0x80000;
  size_t tail = sig(sigflag::kExe | kClass4, kSig);
  size_t atEntry = sig(kClass5, "ENTRY");
  tree.write("FILE", "");
  int fd = ::open(tree.path("FILE").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string head = exe_file(32, 1000, entry);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), 32);
  ASSERT_EQ(pwrite(fd, "ENTRY", 5, entry), 5);
  ASSERT_EQ(pwrite(fd, kSig.data(), kSig.size(), static_cast<off_t>(size - 10)), 5);
  close(fd);
  prepare();
  host::FileHandle h = open_path();
  ScannedFile f = file_of(kExeKind);
  // The size is a multiple of 512, so the tail read starts exactly 6144 bytes before the end.
  EXPECT_EQ(read_partial(f, buffer.data(), size, h), 6144u);
  host::closeFile(h);
  EXPECT_TRUE(found(tail));
  EXPECT_TRUE(found(atEntry));
  EXPECT_EQ(f.read.lengthSeen, UINT32_MAX);  // held at the largest 32-bit length
}

// The file is the skipped deep-entry EXE, and allFiles cancels the skip.
TEST_F(Reading, DeepEntryExeIsNotSearchedUnlessAsked) {
  size_t start = sig(sigflag::kExe | kClass1, "MZ");
  size_t tail = sig(sigflag::kExe | kClass4, kSig);
  std::string content = exe_file(100000, 100000, 30000);
  put(content, 99000, kSig);
  for (bool all : {false, true}) {
    options().allFiles = all;
    ScannedFile f = file_of(kExeKind);
    partial(f, content);
    EXPECT_EQ(f.read.skipped, !all);
    // A skip also drops the head's own class 1 search, not only the tail read.
    EXPECT_EQ(found(start), all);
    EXPECT_EQ(found(tail), all);
    ScannedFile g = file_of(kExeKind);
    full(g, content);
    EXPECT_EQ(g.read.skipped, !all);
    EXPECT_EQ(found(tail), all);
  }
}

// The offsets put the signature ending on or straddling block edges such as 16896, 17408 and
// 33792. The 7000-byte block repeats them with a smaller work size.
TEST_F(Reading, FullReadFindsSignaturesAcrossBlockEdges) {
  // Block starts are 0, 16896, 33792, ... (17408 less the 512 kept).
  const size_t offsets[] = {17403, 17405, 16894, 33790, 34300, 50685, 59995};
  for (size_t block : {kWorkBufferSize, size_t{7000}}) {
    for (size_t at : offsets) {
      SCOPED_TRACE(::testing::Message() << "block " << block << " at " << at);
      list = TestList{};
      size_t e = sig(kClass0, kSig);
      std::string content = filler(60000);
      put(content, at, kSig);
      ScannedFile f = file_of(kComKind);
      // wholeFile is what lets the class 0 entry be searched here.
      f.wholeFile = true;
      full(f, content, block);
      EXPECT_TRUE(found(e));
      EXPECT_EQ(f.read.lengthSeen, 60000u);
    }
  }
}

TEST_F(Reading, FullReadTailIsTheLast6000BytesTogether) {
  // The sizes sit around block edges. 34304 is 17408+16896, and 39792 is 33792+6000, which leaves
  // exactly 6000 bytes in the last block.
  const size_t sizes[] = {100, 6000, 17407, 17408, 17409, 34304, 34404, 39792, 39793, 60000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    list = TestList{};
    size_t e = sig(kCom | kClass4, kSig);
    std::string content;
    // A repeating non-uniform pattern, so a tail copied from the wrong offset would not compare
    // equal.
    for (size_t i = 0; i < size; ++i) content += static_cast<char>('a' + i * 7 % 23);
    if (size >= 6000) put(content, size - 6000, kSig);
    ScannedFile f = file_of(kComKind);
    full(f, content);
    const size_t tail = std::min<size_t>(size, kTailRegion);
    // Below kWorkBufferSize the whole file is the last buffer; otherwise the reader assembles the
    // last kTailRegion bytes in it.
    ASSERT_EQ(f.read.lastLength, size < kWorkBufferSize ? size : kTailRegion);
    EXPECT_EQ(std::vector<uint8_t>(f.read.lastBuffer + f.read.lastLength - tail,
                                   f.read.lastBuffer + f.read.lastLength),
              biased_bytes(content, size - tail, tail));
    EXPECT_EQ(found(e), size >= 6000);
  }
}

// Records the validation seam calls of one full read.
struct Fed {
  int resets = 0;
  std::string bytes;
  std::string more;  // one letter per call: m more, e end
};
// Global so the captureless lambdas installed as seams can reach it.
Fed fed;

TEST_F(Reading, FullReadFeedsEveryByteToTheValidationAccumulator) {
  read_seams().resetValidation = [] { ++fed.resets; };
  read_seams().feedValidation = [](const uint8_t* b, size_t n, bool more) {
    fed.bytes.append(reinterpret_cast<const char*>(b), n);
    fed.more += more ? 'm' : 'e';
  };
  std::string content = exe_file(40000, 1000, 100);
  struct Case {
    bool Options::*mode;
    uint32_t kind;
    int systemFile;
    bool feeds;
  } cases[] = {
      {&Options::validationFileMode, 0, -1, true},
      {&Options::certify, kExeKind, -1, true},
      {&Options::validationWrite, kComKind, -1, true},
      {&Options::recoveryMode, kExeKind, -1, true},
      {&Options::checkValidation, kOtherKind, -1, false},
      {&Options::checkValidation, 0, 3, true},
      {&Options::fullReadOption, kExeKind, -1, false},
  };
  for (const Case& c : cases) {
    options() = Options{};
    options().*c.mode = true;
    options().allFiles = true;  // searched whatever the kind
    fed = Fed{};
    // allFiles with 0xCB makes every row, including kind 0, read the whole file.
    ScannedFile f = file_of(c.kind | 0xCB);
    f.ownKindMask = c.kind;
    f.systemFile = c.systemFile;
    full(f, content);
    if (!c.feeds) {
      EXPECT_EQ(fed.resets, 0);
      EXPECT_EQ(fed.bytes.size(), 0u);
      continue;
    }
    EXPECT_EQ(fed.resets, 1);
    // The 512 overlap bytes are not fed twice: 17408, then 16896 new bytes, then 40000-34304 =
    // 5696, and only the last call ends the stream.
    EXPECT_EQ(fed.more, "mme");  // 17408, 16896, 5696
    std::vector<uint8_t> all = biased_bytes(content, 0, content.size());
    EXPECT_EQ(fed.bytes, std::string(all.begin(), all.end()));
  }
}

TEST_F(Reading, EntryWindowCopyForTheValidationFile) {
  struct Case {
    std::string content;
    uint32_t kind;
    uint32_t entry;
    bool full;
  } cases[] = {
      {exe_file(50000, 1000, 20300), kExeKind, 20300, false},  // one region read
      {exe_file(50000, 1000, 5800), kExeKind, 5800, false},    // head, then region
      {exe_file(50000, 1000, 17300), kExeKind, 17300, true},   // across a block edge
      {"\xE9\x2F\x00"s + filler(97), kComKind, 50, false},     // 50 bytes, then zeros
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    for (bool named : {false, true}) {
      options().validationFile = named ? "V.LST" : "";
      ScannedFile f = file_of(c.kind);
      // Pre-filling with 0xAA shows whether bytes past the file end are written as zeros.
      std::memset(f.read.entryWindow, 0xAA, kEntryWindowSize);
      c.full ? full(f, c.content) : (void)partial(f, c.content);
      EXPECT_EQ(f.read.entryWindowStarted, named);
      if (!named) continue;
      // The jump row has E9 2F 00, so the entry is 0x2F+3 = 50. Only 50 of its 100 bytes remain
      // after it, and the rest of the window must be zero.
      const size_t n = std::min<size_t>(kEntryWindowSize, c.content.size() - c.entry);
      std::vector<uint8_t> expected = biased_bytes(c.content, c.entry, n);
      expected.resize(kEntryWindowSize, 0);
      EXPECT_EQ(std::vector<uint8_t>(f.read.entryWindow, f.read.entryWindow + kEntryWindowSize),
                expected);
    }
  }
}

// Each bad call is run in a child, which must exit with 2 and print the listed report.
TEST_F(Reading, InconsistentPositionsAreInternalErrors) {
  const uint8_t bytes[kEntryWindowSize] = {};
  struct Case {
    const char* what;
    std::function<void()> body;
    const char* report;
  } cases[] = {
      {"copy before the entry",
       [&] {
         ReadState read;
         copy_entry_window(read, -1, bytes, 10);
       },
       "is: 4231\n"},
      {"copy past the window",
       [&] {
         ReadState read;
         copy_entry_window(read, 1, bytes, kEntryWindowSize);
       },
       "is: 4243\n"},
      {"tail seek", [&] {
         ScannedFile f = file_of(kComKind);
         // Handle 0 makes the tail seek fail after the 6304-byte tail start has been computed for
         // 100000 bytes.
         read_partial(f, buffer.data(), 100000, 0);  // no such handle
       },
       " 14277.63041\n"},  // the distance from the tail read to the end: 6304
  };
  for (const Case& c : cases) {
    scantest::ChildResult r = scantest::runChild(c.body);
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_NE(r.out.find(c.report), std::string::npos) << c.what << ": " << r.out;
  }
  // These boundary calls run in the test process itself, so they must return without reporting an
  // error.
  ReadState read;
  copy_entry_window(read, 0, bytes, kEntryWindowSize);  // the whole window is fine
  copy_entry_window(read, 502, bytes, 10);
}

}  // namespace
}  // namespace scan::testing
