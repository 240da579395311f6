// scan's command line through the real program: run-together options,
// option values and conflicts, @ files, saved options.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// Only the start of the usage text is checked, and always with find, because the rest of the text
// is long and pauses do not apply to piped output.
const std::string kUsageFirst = "Usage:    ZEPSCAN d1:";
const std::string kSorry = "Sorry,";

// The echoed argument may include the value it took or lacked, e.g. notUnderstood("/REPORT ") for
// a report with no file name, or "/REPORT /SUB" when an option stood where the name belonged.
std::string notUnderstood(const std::string& argument) {
  return kSorry + "I don't understand \"" + argument + "\".\nFor help type \"SCAN /help\".\n";
}
std::string incompatible(const std::string& a, const std::string& b) {
  return kSorry + "the " + a + " option is incompatible with " + b + "\n";
}

// A tree with a program at the root and one in a directory named like an
// option.
struct Tree : e2e::DriveTree {
  // M is named like the /M option, so "C:/M" tests how a drive and option split, and HELLO and
  // ADVENT begin like the /HELP and /AD options.
  Tree() {
    write("A.COM", "\xC3");
    mkdir("M");
    write("M/B.COM", "\xC3");
    write("M/HELLO");
    write("M/ADVENT");
  }
};

// Unlike e2e::Case, a row checks only stdout and only for a substring, never the whole text.
struct OptionCase {
  std::string name;
  std::vector<std::string> args;
  int exitCode;
  std::string outContains;  // a text the output must hold
};

// Each case runs without the staleness question (/NOEXPIRE first).
TEST(ScanCommandLine, OptionCases) {
  // Arguments may hold "{root}", which is replaced per run by that run's own tree root.
  const OptionCase cases[] = {
      {"run-together options split", {"A.COM", "/A/SUB/NOPAUSE"}, 0, " No viruses found.\n"},
      {"drive and option split", {"C:/NOBREAK"}, 0, "Signals will be ignored.\n"},
      {"drive and memory option split", {"C:/M"}, 0, " No viruses found.\n"},
      {"a DOS path stays whole", {"C:/M/B.COM"}, 0, " No viruses found.\n"},
      {"a Linux path stays whole", {"{root}/M/B.COM"}, 0, " No viruses found.\n"},
      {"a relative path stays whole", {"M/B.COM"}, 0, " No viruses found.\n"},
      {"help-like and AD-like names stay whole", {"M/HELLO", "M/ADVENT"}, 0, " No viruses"},
      {"dash is slash", {"-SUB", "A.COM"}, 0, " No viruses found.\n"},
      {"names are whole", {"/SUBDIR", "A.COM"}, 2, notUnderstood("/SUBDIR")},
      {"-NOBREAK only with slash", {"-NOBREAK", "A.COM"}, 2, notUnderstood("-NOBREAK")},
      {"-SAVE only with slash", {"-SAVE"}, 2, notUnderstood("-SAVE")},
      {"virus names refused", {"[virus name]"}, 2, notUnderstood("[virus name]")},
      {"report as last argument", {"A.COM", "/REPORT"}, 2, notUnderstood("/REPORT ")},
      {"report before an option", {"/REPORT", "/SUB"}, 2, notUnderstood("/REPORT /SUB")},
      {"history without value", {"/HISTORY"}, 2, notUnderstood("/HISTORY ")},
      {"ext without value", {"/EXT"}, 2, notUnderstood("/EXT ")},
      {"ext file missing", {"/EXT", "NONE.DAT"}, 2, kSorry + "I can't find the file NONE.DAT.\n"},
      {"help", {"/HELP"}, 2, kUsageFirst},
      {"question mark", {"/?"}, 2, kUsageFirst},
      {"empty argument", {"A.COM", ""}, 2, kUsageFirst},
      {"AD with a bad kind", {"/ADX"}, 2, notUnderstood("/ADX")},
      {"E with a wildcard", {"/E", "OV?", "A.COM"}, 2, notUnderstood("OV?")},
      {"remove after add", {"/AV", "/RV"}, 2, notUnderstood("/RV")},
      {"second exception file", {"/AV", "X.LST", "/AG", "Y.LST"}, 2, notUnderstood("/AG")},
      {"exclusive group", {"/AV", "X.LST", "/AF", "F.VAL"}, 2, incompatible("/AV", "/AF")},
      {"two validation files",
       {"/AF", "a.val", "/CF", "b.val"},
       2,
       incompatible("/AF a.val", "/CF b.val")},
      {"same validation file", {"/AF", "a.val", "/CF", "A.VAL", "A.COM"}, 0, " No viruses"},
      {"report then history",
       {"/REPORT", "R.TXT", "/HISTORY", "H.TXT"},
       2,
       incompatible("/history", "/report")},
      {"second report", {"/REPORT", "R.TXT", "/REPORT", "S.TXT"}, 2, notUnderstood("/REPORT")},
      {"unknown SCAN option", {"/SCANX"}, 2, notUnderstood("/SCANX")},
  };
  // Each row gets a fresh tree, so a file one row creates (a report, an exception list) cannot
  // change the next row's result.
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    e2e::Run run;
    // /NOEXPIRE goes first so the staleness question never asks for a key, and no stdin is needed.
    run.args = {"/NOEXPIRE"};
    for (const std::string& a : c.args) run.args.push_back(e2e::expand(a, tree));
    e2e::Result r = e2e::runProgram(VELTRA_SCAN, run, tree);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find(c.outContains), std::string::npos) << r.out;
  }
}

// Given twice, /NOBREAK must be announced as the very first output line and nowhere else.
TEST(ScanCommandLine, NoBreakIsAnnouncedOnce) {
  Tree tree;
  e2e::Run run;
  run.args = {"/NOEXPIRE", "/NOBREAK", "A.COM", "/NOBREAK"};
  e2e::Result r = e2e::runProgram(VELTRA_SCAN, run, tree);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("Signals will be ignored.\n", 0), 0u) << r.out;
  // Searching from position 1 skips the announcement at 0, so any second "Signals" fails.
  EXPECT_EQ(r.out.find("Signals", 1), std::string::npos) << r.out;
}

TEST(ScanCommandLine, TheSixtyThirdTargetIsAUsageError) {
  Tree tree;
  e2e::Run run;
  run.args = {"/NOEXPIRE"};
  // 63 copies of the same file, each counting as a separate target.
  for (int i = 0; i < 63; ++i) run.args.push_back("A.COM");
  e2e::Result r = e2e::runProgram(VELTRA_SCAN, run, tree);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find(kUsageFirst), std::string::npos);
}

TEST(ScanCommandLine, ReadOnlyDriveRefusesTheReport) {
  Tree tree;
  tree.mkdir("RO");
  e2e::Run run;
  // D: maps to a host directory the test can write to, so only the ",ro" flag can keep the report
  // out.
  run.env["VELTRA_DRIVES"] = "C=" + tree.root() + ";D=" + tree.path("RO") + ",ro";
  run.args = {"/NOEXPIRE", "/REPORT", "D:\\R.TXT", "A.COM"};
  e2e::Result r = e2e::runProgram(VELTRA_SCAN, run, tree);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("I can't write to the file D:\\R.TXT.\nDisk full or write protected?\n"),
            std::string::npos)
      << r.out;
  // The absent file shows the program refused the write itself, rather than the host failing it.
  EXPECT_FALSE(tree.exists("RO/R.TXT"));
}

// Two runs append to the same history file; the second must start after a 50-dash rule and a blank
// line.
TEST(ScanCommandLine, HistoryAppendsAfterARule) {
  Tree tree;
  for (int i = 0; i < 2; ++i) {
    e2e::Run run;
    run.args = {"/NOEXPIRE", "/history", "h.txt", "A.COM"};
    EXPECT_EQ(e2e::runProgram(VELTRA_SCAN, run, tree).exitCode, 0);
  }
  std::string text = tree.read("h.txt");
  // The first dash run must be the rule itself, and it must have text before it (the first run's
  // entry).
  size_t rule = text.find(std::string(50, '-') + "\n\n");
  ASSERT_NE(rule, std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(50, '-')), rule);
  EXPECT_GT(rule, 0u);
}

// Takes an exe argument so saved-option tests can run an installed copy, whose options file lies
// beside it.
e2e::Result runIn(const Tree& tree, std::vector<std::string> args,
                  const std::string& exe = VELTRA_SCAN) {
  e2e::Run run;
  run.args = std::move(args);
  return e2e::runProgram(exe, run, tree);
}

// @ files: DOS line ends and end-of-text mark, a UTF-8 byte-order mark,
// quoted tokens, no nested expansion (the @D token is a target), and the
// failures.
TEST(ScanCommandLine, ConfigFiles) {
  Tree tree;
  tree.mkdir("MY DIR");
  tree.mkdir("@D");
  // CFG.TXT tests a quoted name with a blank, DOS line ends, an empty line, a tab, @D read as a
  // target and a single-quoted name; the end-of-text byte stops reading, so /JUNK would give code
  // 2 if it were reached.
  tree.write("CFG.TXT", "\"MY DIR\" /NOBREAK\r\n\r\n\t@D  'A.COM'\r\n\x1a/JUNK\r\n");
  // The byte-order mark must be skipped, or "/NOBREAK" would not be recognised as an option.
  tree.write("BOM.TXT", "\xEF\xBB\xBF/NOBREAK A.COM\r\n");
  // "@cfg.txt" must still find the file written as CFG.TXT.
  for (const char* file : {"@cfg.txt", "@BOM.TXT"}) {
    e2e::Result r = runIn(tree, {"/NOEXPIRE", file});
    EXPECT_EQ(r.exitCode, 0) << file << r.out;
    EXPECT_EQ(r.out.rfind("Signals will be ignored.\n", 0), 0u) << r.out;
  }

  // A 1000-character line is refused as too big, while the 999-character one in FITS.TXT is read.
  std::string longLine(1000, 'x');
  tree.write("LONG.TXT", longLine + "\n");
  tree.write("FITS.TXT", longLine.substr(1) + "\n");
  std::string many;
  // With /SUB also given, these 127 targets make MANY.TXT too big.
  for (int i = 0; i < 127; ++i) many += "A.COM ";
  tree.write("MANY.TXT", many + "\n");
  // /SAVE must not be accepted from inside an @ file.
  tree.write("SAVE.TXT", "/SAVE\n");
  struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  } const cases[] = {
      {{"@"}, 2, kSorry + "file name must follow @ with no space between them.\n"},
      {{"@NONE.TXT"}, 2, kSorry + "I can't find the file NONE.TXT.\n"},
      {{"@LONG.TXT"}, 2, kSorry + "the file LONG.TXT is too big.\n"},
      // The target in it is read whole (and names no file).
      {{"@FITS.TXT"}, 2, kSorry + "I can't find \"C:" + longLine.substr(1) + "\".\n"},
      {{"/SUB", "@MANY.TXT"}, 2, kSorry + "the file MANY.TXT is too big.\n"},
      {{"@SAVE.TXT"}, 2, notUnderstood("/SAVE")},
  };
  // One tree serves all rows; none of them writes to it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"/NOEXPIRE"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::Result result = runIn(tree, args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
  }
}

// The check value of a saved-options record, bit by bit: the reflected
// generator of x^16 + x^15 + x^2 + 1, register preset to all ones.
uint16_t checkValue(const std::string& bytes) {
  // The register starts all ones; for each input bit it shifts right once, XORing 0xA001 when the
  // bit shifted out was 1, and only the low 16 bits are returned.
  uint32_t r = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    r ^= b;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) != 0 ? (r >> 1) ^ 0xA001u : r >> 1;
  }
  return static_cast<uint16_t>(r);
}

// The layout is the text, one byte holding its length, a zero byte, then the check value low byte
// first; e.g. "//OPTIONS// /SUB //OPTIONS//" is 28 characters, so 32 bytes in all.
std::string record(const std::string& text) {
  std::string bytes = text;
  // The size is stored as a single char, which is enough here: the longest text these tests build
  // is 195 characters.
  bytes += static_cast<char>(text.size());
  bytes += '\0';
  uint16_t check = checkValue(bytes);
  bytes += static_cast<char>(check & 0xFF);
  bytes += static_cast<char>(check >> 8);
  return bytes;
}

// /SAVE writes the record beside the program, a later run puts the saved
// options first, /SAVE alone deletes them.
TEST(ScanCommandLine, SavedOptions) {
  Tree tree;
  // No companion files are needed; the options file is named after the copy, PROG/scan plus
  // ".INI".
  std::string scan = e2e::installCopy(tree, VELTRA_SCAN, "PROG", {});
  e2e::Result r = runIn(tree, {"/SAVE", "/SUB", "/NOEXPIRE"}, scan);
  EXPECT_EQ(r.exitCode, 0);
  // A /SAVE run scans nothing: it only prints the options after /SAVE, in their order, and the
  // closing line.
  EXPECT_EQ(r.out,
            "New options saved: /SUB /NOEXPIRE\n"
            "SCAN finds the viruses it knows; keep your copy current.\n");
  const std::string text = "//OPTIONS// /SUB /NOEXPIRE //OPTIONS//";
  EXPECT_EQ(tree.read("PROG/scan.INI"), record(text));

  r = runIn(tree, {"A.COM", "/NOPAUSE"}, scan);
  EXPECT_EQ(r.exitCode, 0);
  // The later run begins with a blank line, then the saved options, then its own, and only after
  // that scans.
  EXPECT_EQ(r.out.rfind("\nSaved options: /SUB /NOEXPIRE\nNew options:  A.COM /NOPAUSE\n"
                        "Scanning for known viruses.\n",
                        0),
            0u)
      << r.out;

  // /SAVE with nothing after it deletes the file, and repeating it with no file present still
  // succeeds.
  r = runIn(tree, {"/SAVE"}, scan);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(tree.exists("PROG/scan.INI"));
  EXPECT_EQ(runIn(tree, {"/SAVE"}, scan).exitCode, 0);  // nothing to delete
}

// The saved /REPORT comes last and has no value; the new first argument must not fill that gap.
TEST(ScanCommandLine, ASavedReportDoesNotTakeTheFirstArgument) {
  Tree tree;
  std::string scan = e2e::installCopy(tree, VELTRA_SCAN, "PROG", {});
  tree.write("PROG/scan.INI", record("//OPTIONS// /NOEXPIRE /REPORT //OPTIONS//"));
  e2e::Result r = runIn(tree, {"R.TXT"}, scan);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find(notUnderstood("/REPORT R.TXT")), std::string::npos) << r.out;
  // R.TXT absent shows no report was opened under that name.
  EXPECT_FALSE(tree.exists("R.TXT"));
}

// Damaged saved-options files end with code 2 and never read past the
// record's 210 bytes.
TEST(ScanCommandLine, DamagedSavedOptions) {
  // Each out is a text the message must contain.
  struct {
    std::string name;
    std::string bytes;
    std::string out;
  } const cases[] = {
      {"empty", "", "the saved options in "},
      {"shorter than the markers", "//OPT", "5255"},
      {"no second marker", "//OPTIONS// /SUB /NOPAUSE  ", "5255"},
      {"no blank after an argument", "//OPTIONS// /SUB//OPTIONS//", "5258"},
      {"marker past 210 bytes", "//OPTIONS// " + std::string(200, 'x') + " //OPTIONS//", "5255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    std::string scan = e2e::installCopy(tree, VELTRA_SCAN, "PROG", {});
    tree.write("PROG/scan.INI", c.bytes);
    e2e::Result r = runIn(tree, {"/NOEXPIRE", "A.COM"}, scan);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    // Only the empty file is removed; every damaged one stays for the user to look at.
    EXPECT_EQ(tree.exists("PROG/scan.INI"), !c.bytes.empty());  // an empty one is deleted
  }
}

// A /SAVE that cannot write (in a directory the user may not change, where
// /SAVE alone cannot delete the file either) or that is refused leaves the
// earlier saved options as they were, and ends with code 2.
TEST(ScanCommandLine, AFailedSaveKeepsTheOldOptions) {
  // The path in this message comes from the copy's location and program name.
  const std::string cannotWrite =
      kSorry + "I can't write to the file C:\\PROG\\scan.INI.\nDisk full or write protected?\n";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool lockedDirectory;
    std::string out;
  } const rows[] = {
      {"new options", {"/SAVE", "/A"}, true, cannotWrite},
      {"/SAVE alone", {"/SAVE"}, true, cannotWrite},
      // The record separates arguments by blanks.
      {"an argument with a blank",
       {"/SAVE", "/EXT", "C:\\MY DIR\\sigs.txt"},
       false,
       kSorry +
           "the argument \"C:\\MY DIR\\sigs.txt\" holds a blank, which saved options cannot "
           "keep.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    std::string scan = e2e::installCopy(tree, VELTRA_SCAN, "PROG", {});
    // Every row starts from the same old record, which must survive byte for byte.
    const std::string old = record("//OPTIONS// /SUB //OPTIONS//");
    tree.write("PROG/scan.INI", old);
    if (row.lockedDirectory) {
      // A failed chmod ends the test rather than letting it pass for the wrong reason.
      ASSERT_EQ(chmod(tree.path("PROG").c_str(), 0555), 0);
    }
    e2e::Run run;
    run.args = row.args;
    // Without this, a root test run would ignore the 0555 bits and the write would succeed.
    run.unprivileged = true;
    e2e::Result r = e2e::runProgram(scan, run, tree);
    // Permissions are restored before the checks so the tree can be read and removed whatever the
    // result.
    chmod(tree.path("PROG").c_str(), 0755);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.out.find(row.out), std::string::npos) << r.out;
    EXPECT_EQ(tree.read("PROG/scan.INI"), old);
  }
}

// The record holds 172 characters of arguments: one more is refused with
// its limit, and the saved options stay as they were.
TEST(ScanCommandLine, ATooLongSaveLineIsRefused) {
  Tree tree;
  std::string scan = e2e::installCopy(tree, VELTRA_SCAN, "PROG", {});
  const std::string old = record("//OPTIONS// /SUB //OPTIONS//");
  // 171 characters plus the separating blank reach the 172 limit exactly; one more T takes it to
  // 173.
  const std::string fits(171, 'T');  // with its blank, 172 characters
  for (const std::string& last : {fits, fits + "T"}) {
    // The old record is rewritten each round, so the refused run is judged against it, not against
    // what the accepted run saved.
    tree.write("PROG/scan.INI", old);
    e2e::Run run;
    run.args = {"/SAVE", last};
    e2e::Result r = e2e::runProgram(scan, run, tree);
    if (last == fits) {
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(tree.read("PROG/scan.INI"), record("//OPTIONS// " + fits + " //OPTIONS//"));
    } else {
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_NE(r.out.find(kSorry + "the options to save are too long: 172 characters at most.\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(tree.read("PROG/scan.INI"), old);
    }
  }
}

// A program file that no longer matches its check record: the user is
// asked (Enter means no); under /SAVE the program ends with code 2.
TEST(ScanCommandLine, ADamagedProgramFile) {
  Tree tree;
  std::string scan = e2e::installCopy(tree, VELTRA_SCAN, "PROG", {});
  // The temporary stream closes at the end of the statement, so the extra byte is on disk before
  // any run; one added byte is enough to break the match with the check record.
  std::ofstream(scan, std::ios::binary | std::ios::app) << '\x90';
  const std::string damaged = "the file C:\\PROG\\scan has been damaged.\n";
  struct {
    std::vector<std::string> args;
    std::string keys;
    int exitCode;
    std::string out;
  } const cases[] = {
      {{"/NOEXPIRE", "A.COM"}, "\n", 0, damaged + "Continue anyway? [y/N] No\nSCAN finds"},
      {{"/NOEXPIRE", "A.COM"}, "", 0, damaged + "Continue anyway? [y/N] No\nSCAN finds"},
      {{"/NOEXPIRE", "A.COM"}, "y", 0, "Continue anyway? [y/N] Yes\nScanning for known viruses."},
      {{"/SAVE", "/SUB"}, "", 2, kSorry + damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " keys " + c.keys);
    e2e::Run run;
    run.args = c.args;
    run.stdinText = c.keys;
    e2e::Result r = e2e::runProgram(scan, run, tree);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  // The tree is shared by all cases, and neither the answered runs nor the refused /SAVE may leave
  // an options file.
  EXPECT_FALSE(tree.exists("PROG/scan.INI"));
}

}  // namespace
