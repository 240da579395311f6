// The byte cursor: the same reads over memory, a file read directly and a
// file read ahead through a small buffer; bounds and the failure that stays.
#include "host/bytes.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/tree.h"

namespace {

using hosttest::MappedTree;

// Laid out so the first reads are known numbers: 0x01 at offset 0, little-endian 0x1234 at 1,
// little-endian 0x12345678 at 3, then eight single bytes ending in 0x10, 0x20 at offsets 13 and
// 14, fifteen bytes in all.
const std::vector<uint8_t> kBytes = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA,
                                     0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x10, 0x20};

// Each test gets DATA.BIN holding kBytes, opened read-only through drive C:, and the handle is
// closed before the tree is torn down.
class Bytes : public MappedTree {
 protected:
  void SetUp() override {
    MappedTree::SetUp();
    tree.write("DATA.BIN", std::string(kBytes.begin(), kBytes.end()));
    map("C={root}");
    ASSERT_EQ(host::openFile("C:\\DATA.BIN", host::Access::kRead, host::Share::kDenyNone,
                             host::Create::kOpenExisting, &handle),
              host::kOk);
  }
  void TearDown() override {
    host::closeFile(handle);
    MappedTree::TearDown();
  }

  // The cursor kinds every test runs over.
  struct Kind {
    const char* name;
    bool file;
    size_t buffer;  // read-ahead bytes, 0 for none
  };
  // The 5-byte buffer is smaller than the 6-byte read and the 15-byte file, so reads must refill
  // it mid-way; the 64-byte one holds the whole file.
  static constexpr Kind kKinds[] = {{"memory", false, 0},
                                    {"file", true, 0},
                                    {"buffered file", true, 5},
                                    {"large buffer", true, 64}};

  // A memory cursor reads kBytes directly; a file cursor first checks that the whole-file source
  // is 15 bytes, then gets the fixture's buffer only when the kind asks for read-ahead.
  host::ByteCursor cursor(const Kind& kind) {
    if (!kind.file) return host::ByteCursor(host::memoryBytes(kBytes.data(), kBytes.size()));
    host::ByteSource source;
    EXPECT_EQ(host::wholeFile(handle, &source), host::kOk);
    EXPECT_EQ(source.size, kBytes.size());
    return host::ByteCursor(source, kind.buffer > 0 ? buffer : nullptr, kind.buffer);
  }

  host::FileHandle handle = -1;
  // 64 bytes, the largest read-ahead in kKinds, so every kind fits.
  uint8_t buffer[64] = {};
};

// Position trace: u8, u16 and u32 leave it at 7; the read takes 7..12 and leaves 13, so 2 remain;
// seek(3) then u16 reads 78 56; skip(9) from 5 lands on 14, the last byte.
TEST_F(Bytes, ReadsNumbersBytesAndSpans) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    host::ByteCursor c = cursor(kind);
    EXPECT_EQ(c.u8(), 0x01);
    EXPECT_EQ(c.u16(), 0x1234);
    EXPECT_EQ(c.u32(), 0x12345678u);
    uint8_t out[6] = {};
    ASSERT_TRUE(c.read(out, sizeof out));  // straddles a 5-byte buffer
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6),
              std::vector<uint8_t>(kBytes.begin() + 7, kBytes.begin() + 13));
    EXPECT_TRUE(c.more());
    EXPECT_EQ(c.remaining(), 2u);
    ASSERT_TRUE(c.seek(3));
    EXPECT_EQ(c.u16(), 0x5678);
    ASSERT_TRUE(c.skip(9));
    EXPECT_EQ(c.u8(), 0x20);
    EXPECT_FALSE(c.more());
    EXPECT_TRUE(c.ok());
    ASSERT_TRUE(c.seek(0));
    // A span points into memory or into the buffer, so an unbuffered file cursor is left out; at 0
    // the bytes 01 34 12 78 give 0x78123401.
    if (!kind.file || kind.buffer >= 4) {
      const uint8_t* at = c.span(4);
      ASSERT_NE(at, nullptr);
      EXPECT_EQ(host::le32(at), 0x78123401u);
    }
  }
}

// Each case overruns by a little: u16 at 14 has one byte, 16 bytes exceed 15, and span(3) at 13
// has only two.
TEST_F(Bytes, FailureStaysSet) {
  struct Case {
    const char* name;
    bool (*bad)(host::ByteCursor&);
  } cases[] = {
      {"short number", [](host::ByteCursor& c) { return c.seek(14), c.u16() == 0; }},
      {"short read",
       [](host::ByteCursor& c) {
         uint8_t out[16];
         return !c.read(out, sizeof out);
       }},
      {"skip past the end", [](host::ByteCursor& c) { return !c.skip(16); }},
      {"seek past the end", [](host::ByteCursor& c) { return !c.seek(16); }},
      {"span past the end", [](host::ByteCursor& c) { return c.seek(13), c.span(3) == nullptr; }},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + k.name);
      host::ByteCursor c = cursor(kind);
      EXPECT_TRUE(k.bad(c));
      EXPECT_FALSE(c.ok());
      EXPECT_FALSE(c.more());
      // Reads that would fit now still fail and give nothing.
      EXPECT_FALSE(c.seek(0));
      // Failed reads give zero and leave the caller's byte as it was, so 0x5A stays.
      EXPECT_EQ(c.u8(), 0);
      EXPECT_EQ(c.u32(), 0u);
      uint8_t one = 0x5A;
      EXPECT_FALSE(c.read(&one, 1));
      EXPECT_EQ(one, 0x5A);
    }
  }
}

// The source claims 19 bytes over a 15-byte file, so skipping to 14 passes the bound check and
// only the u16 over bytes 14 and 15 finds the file short.
TEST_F(Bytes, FileShorterThanItsSourceFails) {
  // A file cut after its size was taken: the read comes back short.
  for (size_t bufferSize : {size_t{0}, size_t{5}, size_t{64}}) {
    host::ByteCursor c(host::fileBytes(handle, kBytes.size() + 4), buffer, bufferSize);
    ASSERT_TRUE(c.skip(kBytes.size() - 1));
    EXPECT_EQ(c.u16(), 0) << bufferSize;
    EXPECT_FALSE(c.ok()) << bufferSize;
  }
  // An unbuffered file cursor has nowhere to put a span, so asking for one fails and sets the
  // failure too.
  host::ByteCursor spanWithoutBuffer(host::fileBytes(handle, kBytes.size()));
  EXPECT_EQ(spanWithoutBuffer.span(2), nullptr);
  EXPECT_FALSE(spanWithoutBuffer.ok());
}

// ByteView reads at given offsets: u32At(11) takes EE FF 10 20, while u32At(12) would need offset
// 15 and leaves the old value in place.
TEST_F(Bytes, ViewGivesRangesInsideTheSourceOnly) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    host::ByteSource source = host::memoryBytes(kBytes.data(), kBytes.size());
    if (kind.file) {
      ASSERT_EQ(host::wholeFile(handle, &source), host::kOk);
    }
    host::ByteView view(source, kind.buffer > 0 ? buffer : nullptr, kind.buffer);
    uint16_t word = 0;
    uint32_t dword = 0;
    EXPECT_TRUE(view.u16At(1, &word));
    EXPECT_EQ(word, 0x1234);
    EXPECT_TRUE(view.u32At(11, &dword));  // the last four bytes
    EXPECT_EQ(dword, 0x2010FFEEu);
    EXPECT_FALSE(view.u32At(12, &dword));
    EXPECT_EQ(dword, 0x2010FFEEu);  // untouched
    uint8_t out[15] = {};
    EXPECT_TRUE(view.copy(0, out, sizeof out));  // longer than any buffer
    EXPECT_EQ(std::vector<uint8_t>(out, out + 15), kBytes);
    EXPECT_FALSE(view.copy(1, out, sizeof out));
    // copyUpTo takes what lies inside: the last two bytes, then nothing.
    EXPECT_EQ(view.copyUpTo(13, out, sizeof out), 2u);
    EXPECT_EQ(out[1], 0x20);
    EXPECT_EQ(view.copyUpTo(15, out, 1), 0u);
    // Offsets and lengths whose sum wraps around are outside, not inside.
    EXPECT_EQ(view.need(UINT64_MAX, 2), nullptr);
    EXPECT_EQ(view.need(2, SIZE_MAX), nullptr);
    EXPECT_EQ(view.need(15, 1), nullptr);
    const uint8_t* at = view.need(13, 2);
    // Only the unbuffered file kind has buffer 0, and need cannot place a range there; with 5 or
    // 64 bytes the two last bytes come back.
    if (kind.file && kind.buffer < 2) {
      EXPECT_EQ(at, nullptr);  // a file range needs a buffer to lie in
    } else {
      ASSERT_NE(at, nullptr);
      EXPECT_EQ(at[0], 0x10);
      EXPECT_EQ(at[1], 0x20);
    }
  }
}

// Each case runs the same text through a memory cursor; every limit is at most 8, so the 16-byte
// output always holds a line.
TEST(LineReader, DosTextUnderEachRule) {
  using Overlong = host::LineRules::Overlong;
  struct Case {
    const char* name;
    std::string text;
    host::LineRules rules;
    std::vector<std::string> lines;  // "!TOOLONG", "!NUL" for those results
  } cases[] = {
      {"CR LF, a lone CR kept, last line unterminated", "ab\r\nc\rd\nlast",
       {.limit = 8}, {"ab", "c\rd", "last"}},
      {"Ctrl-Z ends the text", "one\r\ntwo\x1Athree\n", {.limit = 8}, {"one", "two"}},
      {"Ctrl-Z as data", "a\x1A" "b\n", {.limit = 8, .ctrlZEnds = false}, {"a\x1A" "b"}},
      {"byte-order mark passed over once", "\xEF\xBB\xBFx\n\xEF\xBB\xBFy\n",
       {.limit = 8, .skipByteOrderMark = true}, {"x", "\xEF\xBB\xBFy"}},
      {"byte-order mark kept unless asked", "\xEF\xBB\xBFx\n", {.limit = 8},
       {"\xEF\xBB\xBFx"}},
      {"exactly the limit before CR LF", "abcd\r\nef\n", {.limit = 4}, {"abcd", "ef"}},
      {"too long refused, the rest passed over", "abcdef\ngh\n",
       {.limit = 4, .overlong = Overlong::kRefuse}, {"!TOOLONG", "gh"}},
      {"too long cut", "abcdef\ngh\n", {.limit = 4, .overlong = Overlong::kCut}, {"abcd", "gh"}},
      {"too long split", "abcdef\ngh\n", {.limit = 4, .overlong = Overlong::kSplit},
       {"abcd", "ef", "gh"}},
      {"NUL refused", std::string("a\0b\nc\n", 6), {.limit = 8, .nulRefused = true},
       {"!NUL", "c"}},
      {"empty lines are lines", "\n\r\n", {.limit = 8}, {"", ""}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    host::ByteCursor in(host::memoryBytes(reinterpret_cast<const uint8_t*>(k.text.data()),
                                          k.text.size()));
    host::LineReader reader(in, k.rules);
    std::vector<std::string> got;
    uint8_t out[16];
    size_t length = 0;
    // Reading stops at kEnd; kFailed must never show up, and refused lines are stored as their
    // markers so the order of results is compared too.
    for (host::LineResult r; (r = reader.next(out, &length)) != host::LineResult::kEnd;) {
      ASSERT_NE(r, host::LineResult::kFailed);
      got.push_back(r == host::LineResult::kTooLong ? "!TOOLONG"
                    : r == host::LineResult::kHasNul
                        ? "!NUL"
                        : std::string(reinterpret_cast<char*>(out), length));
    }
    EXPECT_EQ(got, k.lines);
    EXPECT_EQ(reader.lineNumber(), k.lines.size());
  }
}

}  // namespace
