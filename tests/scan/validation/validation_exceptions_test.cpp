// The exception lists of /AV and /AG and the certification list of
// /CERTIFY: their four entry forms, their lines and their limits.
#include <gtest/gtest.h>

#include "tests/scan/validation/validation_support.h"

namespace {

using namespace valtest;
using scan::TextListResult;

// Parses text held in memory; a failed parse is reported, but the list is still returned so that
// later expectations show what was read.
scan::ExceptionList exceptions(const std::string& text) {
  scan::ExceptionList list;
  const scan::TextListStatus s =
      scan::parse_exception_list(host::memoryBytes(reinterpret_cast<const uint8_t*>(text.data()),
                                                   text.size()),
                                 &list);
  EXPECT_EQ(s.result, TextListResult::kOk);
  return list;
}

TEST(ValidationExceptions, TheFourFormsMatchTheirFiles) {
  // The first line is matched as GAME.EXE once its blanks, tab and CR are gone; the * line and the
  // empty line yield no entry, and the last line counts without a line feed.
  const scan::ExceptionList list = exceptions(
      "  game.exe\t\r\n"
      "* a comment\n"
      "\n"
      "C:TOOL.COM\n"
      "\\bin\\run.exe\n"
      "c:/util/fix.com");  // a last line without its line feed
  ASSERT_EQ(list.entries.size(), 4u);
  EXPECT_EQ(list.entries[0].type, scan::ExceptionList::kName);
  EXPECT_EQ(list.entries[1].type, scan::ExceptionList::kDriveName);
  EXPECT_EQ(list.entries[2].type, scan::ExceptionList::kPath);
  EXPECT_EQ(list.entries[3].type, scan::ExceptionList::kFullPath);
  // The full-path entry is stored with backslashes and in upper case.
  EXPECT_EQ(list.entries[3].text, "C:\\UTIL\\FIX.COM");
  // A bare name matches in any directory and in any case; a drive-and-name matches only on that
  // drive; a rooted path matches only that exact directory, on any drive; a full path matches only
  // its own directory, which may also be given without its trailing backslash.
  struct Row {
    const char* directory;
    const char* name;
    bool excepted;
  } rows[] = {
      {"C:\\", "GAME.EXE", true},         {"D:\\DEEP\\ER\\", "game.exe", true},
      {"C:\\ANY\\", "TOOL.COM", true},    {"D:\\", "TOOL.COM", false},
      {"D:\\BIN\\", "RUN.EXE", true},     {"D:\\BIN\\X\\", "RUN.EXE", false},
      {"C:\\UTIL\\", "FIX.COM", true},    {"C:\\UTIL", "fix.com", true},
      {"D:\\UTIL\\", "FIX.COM", false},   {"C:\\", "OTHER.EXE", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(scan::is_excepted(list, row.directory, row.name), row.excepted)
        << row.directory << row.name;
  }
  // An empty list excepts nothing.
  EXPECT_FALSE(scan::is_excepted(scan::ExceptionList{}, "C:\\", "GAME.EXE"));
}

// Names and paths are compared whole at any length: no blind spot for
// names of 13 characters or paths of 90.
TEST(ValidationExceptions, LongNamesAndPathsAreComparedWhole) {
  const std::string dir = "C:\\" + std::string(80, 'D') + "\\";
  const std::string name = "A-LONG-PROGRAM-NAME.EXE";
  // dir.substr(2) drops the drive, so the second line is a rooted path entry of 87 characters.
  const scan::ExceptionList list = exceptions(name + "\n" + dir.substr(2) + "X.COM\n");
  EXPECT_TRUE(scan::is_excepted(list, dir.c_str(), name.c_str()));
  EXPECT_TRUE(scan::is_excepted(list, dir.c_str(), "x.com"));
  // A prefix of a listed name is not a match.
  EXPECT_FALSE(scan::is_excepted(list, dir.c_str(), "A-LONG-PROGRAM-NAME.EX"));

  scan::CertificationList certified;
  const std::string text = dir + "y.com\n";
  ASSERT_EQ(scan::parse_certification_list(
                host::memoryBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                &certified)
                .result,
            TextListResult::kOk);
  EXPECT_TRUE(scan::is_certified_exception(certified, dir.c_str(), "Y.COM"));
  // The certified name matches only in its own directory.
  EXPECT_FALSE(scan::is_certified_exception(certified, "C:\\", "Y.COM"));
}

TEST(ValidationExceptions, LinesAndTableHaveLimits) {
  const auto parse = [](const std::string& text, scan::TextListStatus* status) {
    scan::ExceptionList list;
    *status = scan::parse_exception_list(
        host::memoryBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &list);
    return list.entries.size();
  };
  scan::TextListStatus s;
  parse("A.COM\n" + std::string(100, 'B') + "\n", &s);
  EXPECT_EQ(s.result, TextListResult::kOk);
  // The 101-character line is the third, and the status reports that 1-based line number.
  parse("A.COM\nB.COM\n" + std::string(101, 'B') + "\nC.COM\n", &s);
  EXPECT_EQ(s.result, TextListResult::kLineTooLong);
  EXPECT_EQ(s.line, 3u);
  // 1000 bytes: the end byte and [type][text][0] per entry.
  std::string full;
  for (int i = 0; i < 9; ++i) full += std::string(98, 'A' + i) + "\n";  // 100 bytes each
  // Nine entries of 100 bytes, one of 99 and the end byte fill exactly 1000; one more text byte
  // makes 1001, and the table is full.
  EXPECT_EQ(parse(full + std::string(97, 'Z') + "\n", &s), 10u);
  EXPECT_EQ(s.result, TextListResult::kOk);
  parse(full + std::string(98, 'Z') + "\n", &s);
  EXPECT_EQ(s.result, TextListResult::kTableFull);
}

class ValidationExceptionFiles : public ValidationTree {};

TEST_F(ValidationExceptionFiles, NamedFiles) {
  tree.write("EXCEPT.LST", "game.exe\n");
  scan::ExceptionList list;
  // The test expects C:\EXCEPT.LST to name the file just written into the tree.
  EXPECT_EQ(scan::read_exception_list("C:\\EXCEPT.LST", &list).result, TextListResult::kOk);
  EXPECT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(scan::read_exception_list("C:\\NONE.LST", &list).result, TextListResult::kMissing);
  const std::string tooLong = "C:\\" + std::string(600, 'N');
  // A 603-character name is refused for its length rather than reported missing.
  EXPECT_EQ(scan::read_exception_list(tooLong.c_str(), &list).result,
            TextListResult::kNameTooLong);
}

}  // namespace
