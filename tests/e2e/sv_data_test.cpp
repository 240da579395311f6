// sv loading data sets written by svdata: damaged, missing, old and
// mismatched files, split blocks, /VIRLIST order and the default data set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

namespace fs = std::filesystem;

const std::string kSvdata = std::string(VELTRA_BUILD_DIR) + "/tools/svdata/svdata";

const char kSource[] =
    "version 2.07\n"
    "virus 5 \"Specimen.Second\"\n"
    "  file 71 72 73 74 75 76 77\n"
    "virus 3 \"Specimen.First\"\n"
    "  file 61 62 63 64 65 66 67\n";

// The data's creation time, also the clock sv runs with unless a test sets
// another.
constexpr int64_t kCreated = 1790000000;
constexpr int64_t kDay = 86400;

// A drive tree with a copy of sv in C:\BIN, its data built from kSource
// with the given svdata options, and an empty directory C:\EMPTY.
class SvData : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::installCopy(tree, VELTRA_SV, "BIN", {});
    tree.mkdir("EMPTY");
    tree.write("data.vsrc", kSource);
  }
  void build(const std::string& options = "") {
    std::string command = "ASAN_OPTIONS=detect_leaks=0 " + kSvdata + " build --created " +
                          std::to_string(kCreated) + " " + options + " -o " + tree.path("BIN") +
                          " " + tree.path("data.vsrc");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void patchScanDat(size_t at, char value) {
    std::string bytes = tree.read("BIN/scan.dat");
    ASSERT_LT(at, bytes.size());
    bytes[at] = value;
    tree.write("BIN/scan.dat", bytes);
  }
  e2e::Result run(const std::vector<std::string>& args, int64_t clock = kCreated) {
    e2e::Run r;
    r.args = args;
    r.env = {{"VELTRA_FIXED_TIME", std::to_string(clock)}};
    return e2e::runProgram(tree.path("BIN/sv"), r, tree);
  }

  e2e::DriveTree tree;
};

// A scan of the empty C:\EMPTY with kSource's data; notice is what loading
// showed before the data line (pattern).
std::string emptyScan(const std::string& notice) {
  using namespace svscan;
  return start(lit(dateText(kCreated)), "V2.07", notice) + summary("C:\\EMPTY\\*", 0, 0, 0) + elapsed();
}

// The last line of output before the end, cleared-line padding removed.
std::string lastLine(const std::string& out) {
  std::string text = out;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
    text.pop_back();
  size_t start = text.find_last_of("\r\n");
  return start == std::string::npos ? text : text.substr(start + 1);
}

TEST_F(SvData, LoadFailuresEndTheRun) {
  build();
  std::string good = tree.read("BIN/scan.dat");
  struct Row {
    const char* name;
    std::function<void()> damage;
    int exitCode;
    const char* last;
  } rows[] = {
      {"flipped byte",
       [&] { patchScanDat(good.size() - 5, static_cast<char>(good[good.size() - 5] ^ 1)); }, 2,
       "Data Error."},
      {"wrong block magic", [&] { patchScanDat(0, 'q'); }, 6, "System Error."},
      {"missing scan.dat", [&] { fs::remove(tree.path("BIN/scan.dat")); }, 8,
       "Virus data file SCAN.DAT not found."},
      // A failed copy must never look like a clean scan.
      {"empty scan.dat", [&] { tree.write("BIN/scan.dat", ""); }, 2, "Data Error."},
  };
  for (const Row& row : rows) {
    tree.write("BIN/scan.dat", good);
    row.damage();
    e2e::Result r = run({"C:\\EMPTY"});
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name;
    EXPECT_EQ(lastLine(r.out), row.last) << row.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("Summary report"), std::string::npos) << row.name;
  }
}

TEST_F(SvData, NamesTimeMustMatchWithin100Seconds) {
  build("--names-offset 101");
  e2e::Result r = run({"C:\\EMPTY"});
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_TRUE(
      e2e::matches("re:[\\s\\S]*Virus data file out of date![\\s\\S]*System Error\\.\\n", r.out))
      << r.out;
  build("--names-offset -100");
  r = run({"C:\\EMPTY"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(e2e::matches("re:" + emptyScan(""), r.out)) << r.out;
}

TEST_F(SvData, OldDataLoadsWithWarning) {
  build();
  e2e::Result r = run({"C:\\EMPTY"}, kCreated + 91 * kDay);
  EXPECT_EQ(r.exitCode, 0);  // the scan's start clears the status
  const std::string notice = svscan::lit(
                                 "Virus data file out of date!\nPlease contact your Veltra "
                                 "representative for current version\n");
  EXPECT_TRUE(e2e::matches("re:" + emptyScan(notice), r.out)) << r.out;
  // Ninety days are not yet out of date.
  r = run({"C:\\EMPTY"}, kCreated + 90 * kDay);
  EXPECT_TRUE(e2e::matches("re:" + emptyScan(""), r.out)) << r.out;
}

TEST_F(SvData, MissingNamesFile) {
  build();
  fs::remove(tree.path("BIN/names.dat"));
  e2e::Result r = run({"C:\\EMPTY"});
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_TRUE(e2e::matches("re:[\\s\\S]*File not found\\.[\\s\\S]*System Error\\.\\n", r.out))
      << r.out;
}

TEST_F(SvData, TwoFileBlocksAndVirusList) {
  build("--two-blocks");
  std::string scanDat = tree.read("BIN/scan.dat");
  size_t first = scanDat.find("QRsearch.");
  ASSERT_NE(scanDat.find("QRsearch.", first + 1), std::string::npos);  // really two blocks
  tree.mkdir("FILES");
  tree.write("FILES/A.COM", std::string(40, '\x90') + "abcdefg" + std::string(40, '\x90'));
  tree.write("FILES/B.COM", std::string(40, '\x90') + "qrstuvw" + std::string(40, '\x90'));
  e2e::Result r = run({"C:\\FILES", "/VIRLIST"});
  EXPECT_EQ(r.exitCode, 13) << r.out;
  // Names in names.dat's order (the source order), then both finds.
  EXPECT_TRUE(
      e2e::matches("re:[\\s\\S]*Specimen\\.Second *\\nSpecimen\\.First *\\n[\\s\\S]*"
                   "A\\.COM[\\s\\S]*Found the Specimen\\.First virus[\\s\\S]*"
                   "B\\.COM[\\s\\S]*Found the Specimen\\.Second virus[\\s\\S]*",
                   r.out))
      << r.out;
}

// An id with bit 15 set is a variant: its name is the entry of the low 15
// bits, on the console (with " or variant") and in the report alike.
TEST_F(SvData, VariantIsNamedOnConsoleAndInReport) {
  tree.write("data.vsrc", "virus 32770 \"Specimen.Variant\"\n  file 61 62 63 64 65 66 67\n");
  build();
  tree.write("FILES/A.COM", std::string(40, '\x90') + "abcdefg" + std::string(40, '\x90'));
  e2e::Result r = run({"C:\\FILES", "/REPORT", "C:\\R.TXT"});
  EXPECT_EQ(r.exitCode, 13) << r.out;
  const std::string found = "C:\\FILES\\A.COM\n\t Found the Specimen.Variant virus";
  EXPECT_NE(r.out.find(found + " or variant\n"), std::string::npos) << r.out;
  std::string report = tree.read("R.TXT");
  EXPECT_NE(report.find(found + "\n"), std::string::npos) << report;
}

// A newcomer's build: sv finds the data built beside it with no setting.
TEST(SvDefaultData, FoundBesideTheProgram) {
  e2e::DriveTree tree;
  e2e::installCopy(tree, VELTRA_SV, "BIN", {"scan.dat", "names.dat", "clean.dat"});
  // The EICAR text, put together here so this source is not the test file,
  // carried inside a program (the bare 68-byte file's own code is not
  // traced to a window).
  const std::string halves[] = {"X5O!P%@AP[4\\PZX54(P^)7CC)7}$",
                                "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"};
  tree.write("CARRIER.COM", std::string(16, '\x90') + halves[0] + halves[1]);
  e2e::Run run;
  run.args = {"C:\\CARRIER.COM", "/VIRLIST"};
  e2e::Result r = e2e::runProgram(tree.path("BIN/sv"), run, tree);
  EXPECT_EQ(r.exitCode, 13) << r.out;
  EXPECT_TRUE(
      e2e::matches("re:[\\s\\S]*\\nEICAR-Test-File *\\n[\\s\\S]*"
                   "Found the EICAR-Test-File virus[\\s\\S]*",
                   r.out))
      << r.out;
}

}  // namespace

namespace {

// svdata itself: the dump gives back the source it was built from, and
// bad source is reported as file:line with a caret, writing nothing.
TEST(Svdata, DumpRoundTripAndErrors) {
  e2e::DriveTree tree;
  const std::string source =
      "version 2.07\n"
      "\n"
      "virus 32773 \"Specimen.Appender\"\n"
      "  info 3\n"
      "  file E8 00 00 5D 81 ED\n"
      "    sub 3: B4 4E\n"
      "    sub 0..20: CD 21\n"
      "  skeleton E8 5D 81 B4 CD\n"
      "  remove suffixLength=1000 savedOffset=20 savedCount=3 method=0x03\n"
      "\n"
      "transition -4 length 40\n"
      "  allow 40,C0 > 05-09\n";
  tree.write("a.vsrc", source);
  tree.mkdir("OUT");
  std::string svdata = "ASAN_OPTIONS=detect_leaks=0 " + kSvdata;
  ASSERT_EQ(
      std::system((svdata + " build -o " + tree.path("OUT") + " " + tree.path("a.vsrc")).c_str()),
      0);
  ASSERT_EQ(
      std::system((svdata + " dump " + tree.path("OUT") + " > " + tree.path("b.vsrc")).c_str()), 0);
  EXPECT_EQ(tree.read("b.vsrc"), source);

  tree.write("bad.vsrc", "virus 9 \"X\"\n  file 11 22 3G 44 55\n");
  std::string command = svdata + " build -o " + tree.path("OUT") + " " + tree.path("bad.vsrc") +
                        " 2> " + tree.path("err.txt");
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_EQ(tree.read("err.txt"), tree.path("bad.vsrc") +
                                      ":2: not a hex digit\n  file 11 22 3G 44 55\n" +
                                      std::string(13, ' ') + "^\n");

  // Ids differing only in bit 15 would share one names.dat entry.
  tree.write("twin.vsrc", "virus 5 \"A\"\nvirus 32773 \"B\"\n");
  command = svdata + " build -o " + tree.path("OUT") + " " + tree.path("twin.vsrc") + " 2> " +
            tree.path("err.txt");
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_NE(tree.read("err.txt").find(":2: virus id 32773 names the same entry as id 5"),
            std::string::npos)
      << tree.read("err.txt");
}

}  // namespace
