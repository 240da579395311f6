// The sv command line through the real program: option errors, /LOAD files,
// too many objects, /ADL and the usage screen, each failure ending with the
// usage screen and exit code 9.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// The key wait follows every option error message and ends each 23-line page of the usage screen,
// so one constant serves both expectations.
const std::string kPause = "\nPlease press any key to continue...\n\n";

// The usage screen as shown after a failure or a help request: it pauses
// after every 23 lines (the usage screen sets /PAUSE).
std::string usageScreen() {
  // Each row pairs the name column, with any argument placeholder, and its description; row order
  // decides where the page break falls.
  static const char* const rows[][2] = {
      {"?", "Display this help screen."},
      {"ADL", "Scan all local drives."},
      {"ADN", "Scan all network drives."},
      {"AF      <filename>", "Store validation codes for all files into <filename>."},
      {"ALERT   <server>", "Alert <server> on infected files."},
      {"APPEND", "Append to report file rather than overwriting."},
      {"AV", "Add validation code to executable files."},
      {"BOOT", "Scan boot sector and master boot record only."},
      {"CF      <filename>", "Check validation codes stored in <filename> by /AF."},
      {"CLEAN", "Clean viruses from infected files and system areas."},
      {"CV", "Check validation codes added to files by /AV."},
      {"DEL", "Delete infected files."},
      {"EXCLUDE <filename>", "Do not add validation codes to file listed in <filename>."},
      {"FAST", "Faster scanning (may miss some infections)"},
      {"HELP", "Display this help screen."},
      {"LISTEN  <server>", "Load SCAN and wait for command from <server>."},
      {"LOAD    <filename>", "Load options from file."},
      {"LOG", "Save date and time of the current scan to the log file."},
      {"MOVE   <directory>", "Move infected files into <directory>, preserving path."},
      {"NOBREAK", "Disable Ctrl-C / Ctrl-Brk during scanning"},
      {"PAUSE", "Pause at end of each screen page."},
      {"PLAD", "Preserve Last Access Dates on Novell NetWare drives."},
      {"REPORT  <filename>", "Report names of viruses found into <filename>."},
      {"RF      <filename>", "Remove validation codes from <filename> created by /AF."},
      {"RPTCOR", "Include corrupted files in /REPORT file."},
      {"RPTERR", "Include errors in /REPORT file."},
      {"RPTMOD", "Include modified files in /REPORT file."},
      {"RV", "Remove validation codes added to files by /AV."},
      {"SHOWLOG", "Display date and time information from the log file."},
      {"STD", "Scan standard extensions only."},
      {"SUB", "Scan subdirectories"},
      {"VIRLIST", "Display virus list."},
  };
  // The leading newline, the Usage line and the Options line are three lines, so the count starts
  // at 3.
  std::string out = "\nUsage: SCAN [object1] [object2...] [option1] [option2...]\nOptions:\n";
  int lines = 3;
  for (const auto& row : rows) {
    char shown[32];
    // The name is left-justified to 20 columns after the slash: "AV" becomes "/AV" and 18 spaces.
    // The longest name has 18 characters, so the 32-byte buffer never truncates.
    std::snprintf(shown, sizeof shown, "/%-20s", row[0]);
    out += std::string(shown) + row[1] + "\n";
    // The first row brings the count to 4, so the 20th row (NOBREAK) reaches 23 and gets the
    // pause. The remaining 12 rows reach only 12, so no second pause follows VIRLIST.
    if (++lines == 23) {
      out += kPause;
      lines = 0;
    }
  }
  return out;
}

// showOptionError: the message, the detail line, the key wait, a new line.
std::string invalidOption(const std::string& text) {
  // The pause text is followed by one more newline before the usage screen starts.
  return "\n" + text + ": invalid option" + kPause + "\n";
}
// The name is matched exactly as it appears in the usage screen's name column, placeholder and
// padding included, as in "AF      <filename>".
std::string usedIncorrectly(const std::string& name, const std::string& detail) {
  return "\nOption " + name + " used incorrectly!\n" + detail + kPause + "\n";
}
const std::string kNeedsArgument = "This option requires an argument.";
const std::string kIncompatible = "Incompatible options were specified together.";
// Unlike the option errors, this message carries its own newline and no key wait before the usage
// screen.
const std::string kTooMany = "Too many objects to scan specified!\n";

// The names F0, F1, … are plain words that parse as scan objects. Forty of them pass the parser
// and forty-one are refused.
std::vector<std::string> objects(int count) {
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) list.push_back("F" + std::to_string(i));
  return list;
}

class SvOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // opts.txt pairs a valid /SUB with the unknown /A, and boot.txt holds a /BOOT that clashes
    // with a /SUB given after /LOAD on the command line.
    tree_.write("opts.txt", "/SUB\n/A\n");
    tree_.write("boot.txt", "/BOOT");
    // This has the same content as boot.txt behind a UTF-8 byte-order mark and with a CRLF ending;
    // the expected echo shows both are dropped.
    tree_.write("bom.txt", "\xEF\xBB\xBF/BOOT\r\n");  // as some editors save it
    tree_.write("self.txt", "/SUB /LOAD SELF.TXT");
    std::string words;
    // Thirty words W0 to W29 come before the "?". The accepted-lines test expects that "?" not to
    // bring up the help screen.
    for (int i = 0; i < 30; ++i) words += "W" + std::to_string(i) + " ";
    tree_.write("many.txt", words + "?");
  }
  e2e::DriveTree tree_;
};

TEST_F(SvOptions, FailuresShowTheirMessageThenTheUsageScreen) {
  std::vector<std::string> fortyOne = objects(41);
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string out;
  };
  // Each row is a case name, the arguments, and the whole expected standard output. An "re:"
  // prefix makes the output a regular expression instead of literal text.
  const Row rows[] = {
      {"unknown", {"/A"}, invalidOption("A") + usageScreen()},
      {"unknown cut at 31",
       {"-" + std::string(40, 'Q')},
       invalidOption(std::string(31, 'Q')) + usageScreen()},
      {"argument last",
       {"/SUB", "/AF"},
       usedIncorrectly("AF      <filename>", kNeedsArgument) + usageScreen()},
      {"argument is an option",
       {"/af", "/SUB"},
       usedIncorrectly("AF      <filename>", kNeedsArgument) + usageScreen()},
      {"cf then af",
       {"/CF", "x", "/AF", "y"},
       usedIncorrectly("AF      <filename>", kIncompatible) + usageScreen()},
      {"del then move",
       {"/DEL", "/MOVE", "d"},
       usedIncorrectly("MOVE   <directory>", kIncompatible) + usageScreen()},
      {"sub then boot", {"/SUB", "/BOOT"}, usedIncorrectly("BOOT", kIncompatible) + usageScreen()},
      {"argument too long",
       {"/REPORT", std::string(600, 'r')},
       "\nOption REPORT  <filename> used incorrectly!" + kPause + "\n" + usageScreen()},
      {"41 objects", fortyOne, kTooMany + usageScreen()},
      {"load words echoed",
       {"/LOAD", "opts.txt"},
       "Loading options from file opts.txt .../SUB /A " + invalidOption("A") + usageScreen()},
      {"load after command line",
       {"/LOAD", "boot.txt", "/SUB"},
       "Loading options from file boot.txt .../BOOT " + usedIncorrectly("BOOT", kIncompatible) +
           usageScreen()},
      {"load file with a byte-order mark",
       {"/LOAD", "bom.txt", "/SUB"},
       "Loading options from file bom.txt .../BOOT " + usedIncorrectly("BOOT", kIncompatible) +
           usageScreen()},
      {"load names itself",
       {"/LOAD", "self.txt"},
       "Loading options from file self.txt .../SUB /LOAD " +
           usedIncorrectly("LOAD    <filename>", "Option used incorrectly.") + usageScreen()},
      {"load missing",
       {"/LOAD", "none.txt"},
       usedIncorrectly("LOAD    <filename>", "File not found.") + usageScreen()},
      {"linux path naming nothing",
       {"{root}/none/x.exe"},
       "re:\\n[^\\n]{1,31}: invalid option\\n[\\s\\S]*Usage: SCAN[\\s\\S]*"},
      {"help ?", {"?"}, usageScreen()},
      {"help /?", {"/?"}, usageScreen()},
      {"help -HELP", {"C:", "-HELP"}, usageScreen()},
      {"help --help", {"--help"}, usageScreen()},
  };
  // Every row, the help requests included, expects exit code 9.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::Case c;
    c.name = row.name;
    c.args = row.args;
    c.exitCode = 9;
    c.out = row.out;
    e2e::check(VELTRA_SV, c, tree_);
  }
}

// --version anywhere: the banner on standard output, exit 0, nothing else.
TEST_F(SvOptions, VersionShowsTheBannerOnly) {
  // In the second list, --VERSION in upper case sits after an object and before the invalid /A.
  // The expected output is still the banner alone, with empty standard error.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"C:", "--VERSION", "/A"}}) {
    e2e::Case c;
    c.name = args[0];
    c.args = args;
    c.exitCode = 0;
    c.out = "Veltra SV version 2.00\n";
    c.err = "";
    e2e::check(VELTRA_SV, c, tree_);
  }
}

// Accepted command lines go on past the parser: no usage screen, no exit 9.
TEST_F(SvOptions, AcceptedCommandLinesGoOn) {
  // The failure table refuses /SUB before /BOOT, while here /BOOT before /SUB passes. A repeated
  // /AF passes too, and exactly forty objects are accepted.
  const std::vector<std::vector<std::string>> lines = {
      {"/af", "x", "/BOOT", "/SUB", "C:"},
      {"-AF", "a", "/AF", "b", "C:"},
      objects(40),
      {"/LOAD", "many.txt"},  // a 31st word "?" would ask for help
  };
  // These runs are not compared against a full output; each is checked only for the absence of
  // exit 9, the usage screen and the incorrect-use message.
  for (const std::vector<std::string>& args : lines) {
    SCOPED_TRACE(args[0]);
    e2e::Run run;
    run.args = args;
    e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree_);
    EXPECT_NE(r.exitCode, 9);
    EXPECT_EQ(r.out.find("Usage: SCAN"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("used incorrectly"), std::string::npos) << r.out;
  }
}

// /ADL adds the 24 local drives C: to Z:; with 16 objects that makes 40,
// refused before scanning.
TEST_F(SvOptions, AllLocalDrivesReachingFortyObjects) {
  // C: is the tree root and D: to Z: are 23 subdirectories, giving 24 drives. With 16 named
  // objects that makes 40, refused here although forty named objects alone pass.
  std::string drives = "C={root}";
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    std::string dir(1, letter);
    tree_.mkdir(dir);
    drives += ";" + dir + "={root}/" + dir;
  }
  e2e::Case c;
  c.name = "adl";
  c.args = objects(16);
  c.args.push_back("/ADL");
  c.exitCode = 9;
  // The expression lets any output come before the too-many message and between it and the usage
  // screen.
  c.out = "re:[\\s\\S]*Too many objects to scan specified!\\n[\\s\\S]*Usage: SCAN[\\s\\S]*";
  c.env["VELTRA_DRIVES"] = drives;
  // The run reaches prepareRun only with its data files: a copy of sv and its
  // data on drive C:.
  std::string sv =
      e2e::installCopy(tree_, VELTRA_SV, "bin", {"scan.dat", "names.dat", "clean.dat"});
  e2e::check(sv, c, tree_);
}

}  // namespace
