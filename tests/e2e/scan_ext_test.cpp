// scan's /EXT virus information file through the real program: files it
// accepts, the three-part report of a line it cannot compile, the long-line
// message, the buffer limit, and DOS line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const std::string kClosing = "SCAN finds the viruses it knows; keep your copy current.\n";
const std::string kFileRun =
    "Scanning for known viruses.\n\nDrive C: has no volume label.\n\n No viruses found.\n" +
    kClosing;
// An ending with an error closes with the bell.
const std::string kErrorEnd = kClosing;

// A tree with one small program to scan and the signature file SIGS.TXT.
struct Tree : e2e::DriveTree {
  explicit Tree(const std::string& sigs) {
    write("A.COM", "\xC3");
    write("SIGS.TXT", sigs);
  }
};

e2e::Result runExt(const std::string& sigs) {
  Tree tree(sigs);
  e2e::Run run;
  run.args = {"/NOEXPIRE", "/NOPAUSE", "/EXT", "SIGS.TXT", "A.COM"};
  return e2e::runProgram(VELTRA_SCAN, run, tree);
}

// The report of a line that does not compile: where, what, and the line
// with a caret under the character at the 1-based column.
std::string report(int line, int column, const std::string& what, const std::string& text) {
  const std::string number = std::to_string(line);
  return "Sorry, I don't understand line " + number + " of file SIGS.TXT.\n" +
         "I got lost near character " + std::to_string(column) + ".\n" + "There seems to be " +
         what + " here.\n" + std::string(5 - number.size(), ' ') + number + ": " + text + "\n" +
         std::string(6 + column, ' ') + "^here, I think.\n" + kErrorEnd;
}

std::string quoted(const std::string& pattern, const std::string& name) {
  return "\"" + pattern + "\" " + name;
}

// The signature text is never scanned against here: the per-file scan is
// not yet wired to the matcher, so an accepted file shows as a clean run.
TEST(ScanExt, AcceptedFiles) {
  const std::string q50(50, '?');
  const struct {
    const char* name;
    std::string sigs;
  } cases[] = {
      {"comments only", "# signatures\n#\n\n   \n"},
      {"empty file", ""},
      {"worked example", quoted("E8 0000 ?? *(10) CD21", "Test [Tst]") + "\n"},
      {"blanks and commas inside hex", quoted("E 8,00", "Split [S]") + "\n"},
      {"skip run before a hex string", quoted("CD21 ??E8", "Skip [S]") + "\n"},
      {"fifty skips", quoted("E8 " + q50 + " CD", "Fifty [F]") + "\n"},
      {"later string starting with 00", quoted("E8 ?? 00CD", "Zero [Z]") + "\n"},
      {"inner and trailing blanks in the name", quoted("E8", "My  Virus [MV]  ") + "\n"},
      {"no final new line", quoted("E8", "Last [L]")},
      {"line of 150 characters", "#" + std::string(149, 'x') + "\n"},
      {"DOS line ends and end-of-text mark",
       "# DOS file\r\n\r\n" + quoted("E8 ?? CD21", "Dos [D]") + "\r\n" + "#" +
           std::string(149, 'x') + "\r\n\x1Anot a \"line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Result r = runExt(c.sigs);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kFileRun);
  }
}

TEST(ScanExt, RefusedLinesPrintTheReportAndExit2) {
  const std::string q51(51, '?');
  const struct {
    const char* name;
    std::string sigs;
    std::string out;
  } cases[] = {
      {"not a quote first", "x\n", report(1, 1, "something wrong or missing", "x")},
      {"skip right after a gap",
       "# gap\n" + quoted("E8 *(3) ?? E8", "G") + "\n",
       report(2, 10, "a '?' right after a '*' (Put it in front instead)",
              quoted("E8 *(3) ?? E8", "G"))},
      // The run takes the blanks after it: the examined character is the C.
      {"fifty-one skips", quoted("E8 " + q51 + " CD", "Q") + "\n",
       report(1, 57, "over 50 '?' in a row", quoted("E8 " + q51 + " CD", "Q"))},
      {"first string starting with 00", quoted("00E8", "Z") + "\n",
       report(1, 6, "a hex string starting with 00", quoted("00E8", "Z"))},
      {"CR is not part of the reported line", "\r\n" + quoted("E8 ?? X", "Name") + "\r\n",
       report(2, 8, "a bad hex digit or a missing \"", quoted("E8 ?? X", "Name"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Result r = runExt(c.sigs);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(ScanExt, LongLineEndsWithItsOwnMessage) {
  e2e::Result r = runExt("# ok\n#" + std::string(150, 'x') + "\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out,
            "\n\nSorry,line 2 of file SIGS.TXT is too long.\n"
            "The longest line that I can understand is 150 characters long.\n" +
                kErrorEnd);
}

// 1,665 entries of 6 bytes and one of 9 fill the 10,000-byte buffer with
// its end byte; one more name character leaves the end byte no room.
TEST(ScanExt, TooManySignaturesCountsTheEndByte) {
  std::string sigs;
  for (int i = 0; i < 1665; ++i) sigs += "\"E8\" N\n";
  e2e::Result fits = runExt(sigs + "\"E8\" 1234\n");
  EXPECT_EQ(fits.exitCode, 0);
  EXPECT_EQ(fits.out, kFileRun);
  e2e::Result full = runExt(sigs + "\"E8\" 12345\n");
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_EQ(full.out, report(1666, 11, "too many virus signatures", "\"E8\" 12345"));
}

}  // namespace
