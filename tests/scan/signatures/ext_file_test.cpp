// The external virus information file compiler.
#include <gtest/gtest.h>

#include <cstring>

#include "scan/signatures/ext_file.h"
#include "scan/signatures/virus_list.h"

namespace scan {
namespace {

constexpr uint8_t B = kPatternBias;

struct Compiled {
  int count = 0;
  ExtFailure failure;
  std::vector<uint8_t> bytes;
};

Compiled compile_file(const std::string& text) {
  Compiled c;
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (text.empty()) f = std::tmpfile();
  ExtBuffer buffer;
  c.count = read_ext_file(f, buffer, c.failure);
  std::fclose(f);
  c.bytes.assign(buffer.bytes.get(), buffer.bytes.get() + buffer.size);
  return c;
}

// One signature line compiled alone: its entry bytes without the end byte.
std::vector<uint8_t> entry_of(const std::string& line) {
  Compiled c = compile_file(line + "\n");
  EXPECT_EQ(c.count, 1) << line << ": " << ext_error_text(c.failure.error);
  if (c.bytes.empty()) return {};
  return {c.bytes.begin(), c.bytes.end() - 1};
}

// Each line here holds only blanks, commas, a comment or a line end. An empty file still compiles
// to the lone end byte, and its count is 0.
TEST(ExtFile, CommentsAndBlankLinesGiveNoSignatures) {
  Compiled c = compile_file("# a comment\n\n  ,, # another\r\n\r\n   \n");
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(c.bytes, std::vector<uint8_t>{kExtEnd});
  EXPECT_EQ(compile_file("").count, 0);
}

TEST(ExtFile, WorkedExampleCompilesToFourPieces) {
  std::vector<uint8_t> expected = {11, 4, 3, uint8_t(0xE8 + B), B, B, 202, 110, 2,
                                   uint8_t(0xCD + B), uint8_t(0x21 + B)};
  for (char c : std::string("Test [Tst]")) expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(0);
  EXPECT_EQ(entry_of("\"E8 0000 ?? * (10) CD21\" Test [Tst]"), expected);
}

// Commas and blanks separate tokens and are ignored. Hex digits ignore case, *() means *(0), and a
// final carriage return is dropped.
TEST(ExtFile, SpellingsThatCompileAlike) {
  struct Case {
    const char* line;
    const char* same_as;
  } cases[] = {
      {"\"E 8,00\" N", "\"E800\" N"},
      {"\"e8cD\" N", "\"E8CD\" N"},
      {"\"E8,,? ?\" N", "\"E8 ??\" N"},
      {"\"E8 *( 7 ) CD\" N", "\"E8*(7)CD\" N"},
      {"  ,\"E8\"  ,, N", "\"E8\" N"},
      {"\"E8\" N\r", "\"E8\" N"},
      {"\"E8 *() CD\" N", "\"E8 *(0) CD\" N"},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_of(c.line), entry_of(c.same_as)) << c.line;
  // A gap of 0 is no gap: two literals that simply follow each other.
  const std::vector<uint8_t> no_gap = {6, 2, 1, uint8_t(0xE8 + B), 1, uint8_t(0xCD + B), 'N', 0};
  // Length 6 counts itself, the piece count 2 and two one-byte literals. The name N and its zero
  // follow.
  EXPECT_EQ(entry_of("\"E8 *(0) CD\" N"), no_gap);
}

TEST(ExtFile, AcceptedShapes) {
  const std::string q50(50, '?');
  const char* accepted[] = {
      "\"CD21 ??E8\" skip then literal",  "\"E8 00 00\" 00 inside the first string",
      "\"E8 ?? 00 E8\" later string starting with 00", "\"E8 *(99) CD\" N",
  };
  for (const char* line : accepted) EXPECT_EQ(compile_file(std::string(line) + "\n").count, 1) << line;
  // Fifty question marks are still accepted; the error table shows that fifty-one are refused.
  EXPECT_EQ(compile_file("\"E8 " + q50 + "\" N\n").count, 1);
}

TEST(ExtFile, NamesKeepInnerAndTrailingBlanks) {
  std::vector<uint8_t> e = entry_of("\"E8\" ,, My  Virus [MV]  ");
  // For "E8" the name starts at entry byte 4, after the length, piece count, literal length and
  // E8. It stops before the terminating zero.
  std::string name(e.begin() + 4, e.end() - 1);
  EXPECT_EQ(name, "My  Virus [MV]  ");
}

struct ErrorCase {
  std::string line;
  ExtError error;
  int column;
};

// Columns count from 1, and 0 means no error. Checks on a whole hex string report the closing
// quote. In "  \"E8 0\" N" that quote is character 8, and 51 question marks after "\"E8 " put it
// at 56. "\"E8 " reports 5, the first position past the line's end.
TEST(ExtFile, ErrorsAndTheirPositions) {
  const std::string q51(51, '?');
  // Eleven repeats of E8 and a skip, 33 characters, put the closing quote at character 35.
  const std::string complicated = "\"" + [] {
    std::string s;
    for (int i = 0; i < 11; ++i) s += "E8?";
    return s;
  }() + "\" N";
  const ErrorCase cases[] = {
      {"x", ExtError::kSomethingWrong, 1},
      {"  \"E8\" N", ExtError::kNone, 0},
      {"\"E8\" N\nbad", ExtError::kSomethingWrong, 1},
      {"  \"E8 0\" N", ExtError::kOddHexDigits, 8},
      {"\"00E8\" N", ExtError::kStartsWith00, 6},
      {"\"E8 " + q51 + "\" N", ExtError::kOver50Skips, 56},
      {"\"E8 *(3) ?? E8\" N", ExtError::kSkipAfterGap, 10},
      {"\"E8 *(100) E8\" N", ExtError::kNumberTooBig, 10},
      {"\"E8 * 3) E8\" N", ExtError::kOpenMissing, 7},
      {"\"E8 *(3 E8\" N", ExtError::kCloseMissing, 9},
      {"\"E8 *(3) *(2) E8\" N", ExtError::kTwoGaps, 10},
      {"\"E8 *(0) *(2) E8\" N", ExtError::kTwoGaps, 10},
      {"\"E8 *(3)\" N", ExtError::kGapAtEnd, 9},
      {"\"E8 *(99) E8 *(30) E8\" N", ExtError::kExpandedOver128, 22},
      {complicated, ExtError::kTooComplicated, 35},
      {"\"E8 ?? X\" N", ExtError::kBadHexDigit, 8},
      {"\"E8 ", ExtError::kBadHexDigit, 5},
      // A signature must begin with a hex string: it is indexed by its first byte.
      {"\"??E8\" N", ExtError::kSomethingWrong, 2},
      {"\"*(2)E8\" N", ExtError::kSomethingWrong, 2},
      {"\"\" N", ExtError::kSomethingWrong, 2},
  };
  for (const ErrorCase& c : cases) {
    Compiled r = compile_file(c.line + "\n");
    EXPECT_EQ(r.failure.error, c.error) << c.line << ": " << ext_error_text(r.failure.error);
    EXPECT_EQ(r.failure.column, c.column) << c.line;
    if (c.error != ExtError::kNone) {
      // Any failure makes the whole file's count -1, whatever lines compiled before it.
      EXPECT_EQ(r.count, -1) << c.line;
    }
  }
}

// A line holds at most 150 characters, so the hex-digit limit is shown on
// the line compiler itself.
TEST(ExtFile, HexStringLengthLimits) {
  // The 512-byte buffer holds the 100-byte literal and its entry.
  uint8_t buffer[512];
  struct Case {
    int digits;
    ExtError error;
  } cases[] = {{200, ExtError::kNone}, {201, ExtError::kOddHexDigits}, {202, ExtError::kOver200HexDigits}};
  for (const Case& c : cases) {
    std::string line = "\"" + std::string(c.digits, 'A') + "\" N";
    ExtWriter out{buffer, sizeof buffer};
    ExtLineResult r = compile_ext_line(reinterpret_cast<const uint8_t*>(line.data()), line.size(), out);
    EXPECT_EQ(r.error, c.error) << c.digits;
    if (c.error == ExtError::kNone) {
      // 200 digits make one literal of 100 bytes, and its length byte sits at entry offset 2.
      EXPECT_EQ(buffer[2], 100);
    }
  }
}

TEST(ExtFile, LineLengthCountsNoLineEnd) {
  const std::string l150 = "\"E8\" " + std::string(145, 'n');
  EXPECT_EQ(compile_file(l150 + "\n").count, 1);
  EXPECT_EQ(compile_file(l150 + "\r\n").count, 1);
  EXPECT_EQ(compile_file(l150).count, 1);
  Compiled r = compile_file("# first\n" + l150 + "n\r\n");
  EXPECT_EQ(r.count, -1);
  EXPECT_EQ(r.failure.error, ExtError::kLineTooLong);
  EXPECT_EQ(r.failure.line, 2);
  EXPECT_EQ(format_ext_failure(r.failure, "SIGS.TXT"),
            "line 2 of file SIGS.TXT is too long.\n"
            "The longest line that I can understand is 150 characters long.\n");
}

TEST(ExtFile, DosTextEndsAtControlZ) {
  // Control-Z ends the text, so the unterminated string after it is never compiled. The first
  // entry's name "One [1]" occupies bytes 4 to 10.
  Compiled c = compile_file("\"E8\" One [1]\r\n\"CD\" Two [2]\r\n\x1A\"garbage");
  EXPECT_EQ(c.count, 2);
  std::string name(c.bytes.begin() + 4, c.bytes.begin() + 11);
  EXPECT_EQ(name, "One [1]");
  EXPECT_EQ(compile_file("\"E8\" A\x1A").count, 1);
}

TEST(ExtFile, ZeroByteEndsTheLine) {
  // The explicit length keeps the zero byte in the text, and the compiler ignores what follows it
  // on the line.
  std::vector<uint8_t> e = entry_of(std::string("\"E8\" Name\0rest", 14));
  EXPECT_EQ(std::string(e.begin() + 4, e.end() - 1), "Name");
}

// 1,665 entries of 6 bytes and one of 10 fill the 10,000 bytes exactly:
// the end byte then has no room.
TEST(ExtFile, TooManySignaturesCountsTheEndByte) {
  std::string text;
  for (int i = 0; i < 1665; ++i) text += "\"E8\" N\n";
  // 1,665 entries of 6 bytes take 9,990. "1234" makes an entry of 9, and the end byte brings the
  // total to 10,000.
  Compiled fits = compile_file(text + "\"E8\" 1234\n");
  EXPECT_EQ(fits.count, 1666);
  EXPECT_EQ(fits.bytes.size(), kExtBufferSize);
  Compiled full = compile_file(text + "\"E8\" 12345\n");
  EXPECT_EQ(full.failure.error, ExtError::kTooManySignatures);
  Compiled over = compile_file(text + "\"E8\" 123456\n");
  EXPECT_EQ(over.failure.error, ExtError::kTooManySignatures);
  EXPECT_EQ(over.failure.line, 1666);
}

TEST(ExtFile, ThreePartReport) {
  Compiled r = compile_file("# sigs\n\"E8 ?? X\" Name\n");
  // The caret line starts with 7 characters of "    2: " padding plus 7 more, so the caret lands
  // under character 8, the X.
  EXPECT_EQ(format_ext_failure(r.failure, "C:\\SIGS.TXT"),
            "Sorry, I don't understand line 2 of file C:\\SIGS.TXT.\n"
            "I got lost near character 8.\n"
            "There seems to be a bad hex digit or a missing \" here.\n"
            "    2: \"E8 ?? X\" Name\n"
            "              ^here, I think.\n");
}

TEST(ExtFile, CompiledEntriesLoadAsExternalEntries) {
  Compiled c = compile_file("\"E8 0000 ?? * (10) CD21\" Test [Tst]\n\"CD20\" Two [2]\n");
  ASSERT_EQ(c.count, 2);
  std::vector<uint8_t> block = {0x01, 0x00, 0x08, 0x00, 4, 1, 1, uint8_t(0xAA + B), 'b', 0,
                                0,    0,    0,    0};
  // The built-in block is passed through apply_keystream before build_virus_list reads it.
  apply_keystream(block.data(), block.size());
  VirusTable table;
  ASSERT_EQ(build_virus_list({block.data(), block.size(), 1}, c.bytes.data(), c.bytes.size(), 2, table), 0);
  ASSERT_EQ(table.count, 3u);
  // Entries 1 and 2 come from the compiled file and carry the external and boot-sector flags.
  // Entry 3 has a null pattern and ends the table.
  EXPECT_EQ(table.entries[1].flags, sigflag::kExternal | sigflag::kBootSector);
  EXPECT_STREQ(table.entries[1].name, "Test [Tst]");
  // pat points past the length byte, so its first byte is the piece count, 4.
  EXPECT_EQ(table.entries[1].pat[0], 4);
  EXPECT_STREQ(table.entries[2].name, "Two [2]");
  EXPECT_EQ(table.entries[3].pat, nullptr);
}

}  // namespace
}  // namespace scan
