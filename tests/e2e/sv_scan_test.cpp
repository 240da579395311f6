// sv scans through the real program: objects, the walk, what is scanned
// and skipped, moving and deleting, summaries and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

using namespace svscan;

// Clean programs, data files and the specimens.
void sampleTree(const e2e::DriveTree& tree) {
  plant(tree, "clean.com", "CLEAN.COM");
  plant(tree, "pushret.com", "PUSHRET.COM");
  plant(tree, "appender.com", "GAMES/APP.COM");
  plant(tree, "exeapp.exe", "GAMES/EXEAPP.EXE");
  plant(tree, "clean.com", "GAMES/OLD/TOOL.COM");
  tree.write("DOCS/README.TXT", "Plain text is no program.\r\n");
  tree.write("DOCS/PICTURE.BMP", "BM" + std::string(100, '\x7f'));
  tree.write("EICAR.COM", eicar());
}

TEST(SvScan, TreeWithSpecimens) {
  e2e::DriveTree tree;
  sampleTree(tree);
  e2e::check(VELTRA_SV,
             scanCase("tree", {"C:\\", "/SUB"}, 13,
                      start() + found("C:\\PUSHRET.COM", "Specimen.PushRet") +
                          found("C:\\GAMES\\APP.COM", "Specimen.Appender") +
                          found("C:\\GAMES\\EXEAPP.EXE", "Specimen.ExeAppender") +
                          summary("C:\\*", 8, 5, 3) + elapsed()),
             tree);
  e2e::DriveTree clean;
  plant(clean, "clean.com", "A.COM");
  clean.write("B.TXT", "text\n");
  e2e::check(VELTRA_SV,
             scanCase("clean tree", {"C:\\"}, 0, start() + summary("C:\\*", 2, 1, 0) + elapsed()),
             clean);
}

// What a terminal finally shows of bytes sent to it: a carriage return
// goes back to the start of the line, text overwrites, a line keeps no
// trailing blanks.
std::string terminalView(const std::string& sent) {
  std::string shown, line;
  size_t column = 0;
  for (char c : sent) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      shown += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
      line.clear();
      column = 0;
    } else {
      if (column == line.size()) line += ' ';
      line[column++] = c;
    }
  }
  return shown + line;
}

// The elapsed time masked: two runs differ there.
std::string maskTime(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(Time: +[0-9.]+ sec\.)"), "Time: T sec.");
}

// In a pipe sv writes what a terminal finally shows (no progress text, no
// carriage return, no padding); on a terminal it writes as it always did.
// The lines of this scan end in no blank of their own.
TEST(SvScan, PipedOutputIsWhatATerminalFinallyShows) {
  e2e::DriveTree tree;
  sampleTree(tree);
  e2e::Run run;
  run.args = {"C:\\", "/SUB"};
  e2e::Result piped = e2e::runProgram(VELTRA_SV, run, tree);
  run.terminal = true;
  e2e::Result shown = e2e::runProgram(VELTRA_SV, run, tree);
  EXPECT_EQ(piped.exitCode, 13);
  EXPECT_EQ(shown.exitCode, 13);
  EXPECT_EQ(piped.out.find('\r'), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find("  \n"), std::string::npos) << piped.out;
  EXPECT_NE(shown.out.find("\r" + std::string(79, ' ') + "\rScanning file C:\\GAMES\\APP.COM \r"),
            std::string::npos)
      << shown.out;
  EXPECT_EQ(maskTime(terminalView(shown.out)), maskTime(piped.out));
}

TEST(SvScan, EicarIsFoundOnlyWithStandardExtensions) {
  // Plain text is not scanned unless /STD has already chosen programs by name.
  e2e::DriveTree tree;
  tree.write("EICAR.COM", eicar());
  e2e::check(VELTRA_SV,
             scanCase("plain", {"C:\\"}, 0, start() + summary("C:\\*", 1, 0, 0) + elapsed()), tree);
  e2e::check(VELTRA_SV,
             scanCase("std", {"C:\\", "/STD"}, 13,
                      start() + found("C:\\EICAR.COM", "EICAR-Test-File") +
                          summary("C:\\*", 1, 1, 1) + elapsed()),
             tree);
}

TEST(SvScan, Objects) {
  e2e::DriveTree tree;
  plant(tree, "clean.com", "CLEAN.COM");
  plant(tree, "clean.com", "DIR/A.COM");
  plant(tree, "appender.com", "DIR/SUB/B.COM");
  tree.write("DIR/EMPTY.COM", "");
  const std::string foundB = found("C:\\DIR\\SUB\\B.COM", "Specimen.Appender");
  const e2e::Case cases[] = {
      // A missing drive: 9116, status 16, and later clean objects keep it.
      scanCase("missing drive", {"A:", "C:\\CLEAN.COM"}, 16,
               start() + lit("Cannot access disk A:\n\n") + summary("C:\\CLEAN.COM", 1, 1, 0) +
                   elapsed()),
      // A missing file is named and the next object follows.
      scanCase("missing file", {"C:\\NONE.COM", "C:\\CLEAN.COM"}, 0,
               start() + lit("C:\\NONE.COM not found.\n") + summary("C:\\CLEAN.COM", 1, 1, 0) +
                   elapsed()),
      // "DIR\" is DIR\*: its files (a zero-length file is analysed, not
      // scanned), and with /SUB its subdirectories.
      scanCase("directory", {"C:\\DIR\\"}, 0, start() + summary("C:\\DIR\\*", 2, 1, 0) + elapsed()),
      scanCase("directory with subdirectories", {"c:\\dir\\", "/SUB"}, 13,
               start() + foundB + summary("C:\\DIR\\*", 3, 2, 1) + elapsed()),
      // A pattern, and a relative directory.
      scanCase("pattern", {"C:\\DIR\\*.COM"}, 0,
               start() + summary("C:\\DIR\\*.COM", 2, 1, 0) + elapsed()),
      scanCase("relative directory", {"DIR\\SUB"}, 13,
               start() + foundB + summary("C:\\DIR\\SUB\\*", 1, 1, 1) + elapsed()),
      // A drive alone: its root and every subdirectory.
      scanCase("drive", {"C:"}, 13, start() + foundB + summary("C:", 4, 3, 1) + elapsed()),
      // No object at all.
      scanCase("no object", {"/SUB"}, 17,
               start() + lit("\n") + lit("No target for scanning was specified!\n")),
  };
  for (const e2e::Case& c : cases) e2e::check(VELTRA_SV, c, tree);
}

TEST(SvScan, StandardExtensions) {
  e2e::DriveTree tree;
  plant(tree, "appender.com", "NOEXT");
  plant(tree, "appender.com", "X.Exe");
  e2e::check(VELTRA_SV,
             scanCase("std", {"C:\\", "/STD"}, 13,
                      start() + found("C:\\X.Exe", "Specimen.Appender") +
                          summary("C:\\*", 2, 1, 1) + elapsed()),
             tree);
  e2e::check(
      VELTRA_SV,
      scanCase("all", {"C:\\"}, 13,
               start() + found("C:\\NOEXT", "Specimen.Appender") +
                   found("C:\\X.Exe", "Specimen.Appender") + summary("C:\\*", 2, 2, 2) + elapsed()),
      tree);
}

TEST(SvScan, OwnFilesAreNeverScanned) {
  // The program, its data files and the report file (here an infected one,
  // appended to) are passed over even when their directory is scanned.
  e2e::DriveTree tree;
  std::string sv = e2e::installCopy(tree, VELTRA_SV, "SV", {"scan.dat", "names.dat"});
  plant(tree, "appender.com", "SV/R.TXT");
  e2e::Run run;
  run.env = fixedClock();
  run.args = {"C:\\SV\\", "/REPORT", "C:\\SV\\R.TXT", "/APPEND"};
  e2e::Result r = e2e::runProgram(sv, run, tree);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(e2e::matches("re:" + start() + summary("C:\\SV\\*", 4, 0, 0) + elapsed(), r.out))
      << r.out;

  // Nor is the validation file; a validation option shows the progress of
  // every file it looks at, so a skipped file shows none (on a terminal,
  // where progress lines are seen).
  std::filesystem::remove(tree.path("SV/R.TXT"));
  plant(tree, "clean.com", "SV/A.COM");
  run.args = {"C:\\SV\\", "/AF", "C:\\SV\\VAL.DAT"};
  run.terminal = true;
  r = e2e::runProgram(sv, run, tree);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(tree.exists("SV/VAL.DAT"));
  EXPECT_NE(r.out.find("Scanning file C:\\SV\\A.COM"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Scanning file C:\\SV\\VAL.DAT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Scanning file C:\\SV\\scan.dat"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tScanned: ...............       1\n"), std::string::npos) << r.out;
}

TEST(SvScan, MoveIntoTheQuarantine) {
  e2e::DriveTree tree;
  plant(tree, "appender.com", "c/DIR/F.COM");
  plant(tree, "clean.com", "c/DIR/G.COM");
  plant(tree, "pushret.com", "c/QUAR/OLD.COM");      // under the move directory: not scanned
  plant(tree, "exeapp.exe", "d/QUAR/C_/DIR/F.COM");  // an earlier copy there is kept
  const std::map<std::string, std::string> drives = {{"VELTRA_DRIVES", "C={root}/c;D={root}/d"}};
  e2e::check(VELTRA_SV,
             scanCase("move", {"C:\\", "/SUB", "/MOVE", "D:\\QUAR"}, 13,
                      start() + found("C:\\DIR\\F.COM", "Specimen.Appender") +
                          found("C:\\QUAR\\OLD.COM", "Specimen.PushRet") +
                          summary("C:\\*", 3, 3, 2) + elapsed(),
                      drives),
             tree);
  EXPECT_FALSE(tree.exists("c/DIR/F.COM"));
  EXPECT_FALSE(tree.exists("c/QUAR/OLD.COM"));
  EXPECT_TRUE(tree.exists("c/DIR/G.COM"));
  EXPECT_EQ(tree.read("d/QUAR/C_/DIR/F.COM"), specimenBytes("exeapp.exe"));
  EXPECT_EQ(tree.read("d/QUAR/C_/DIR/F.COM.1"), specimenBytes("appender.com"));
  EXPECT_EQ(tree.read("d/QUAR/C_/QUAR/OLD.COM"), specimenBytes("pushret.com"));

  // A move directory inside the scanned tree is passed over.
  plant(tree, "pushret.com", "c/QUAR/OLD.COM");
  e2e::check(VELTRA_SV,
             scanCase("move here", {"C:\\", "/SUB", "/MOVE", "C:\\QUAR"}, 0,
                      start() + summary("C:\\*", 2, 1, 0) + elapsed(), drives),
             tree);
  EXPECT_TRUE(tree.exists("c/QUAR/OLD.COM"));
}

TEST(SvScan, DeleteUnlessWriteProtected) {
  e2e::DriveTree tree;
  plant(tree, "appender.com", "F.COM");
  const std::string foundF = found("C:\\F.COM", "Specimen.Appender");
  e2e::check(VELTRA_SV,
             scanCase("write-protected", {"C:\\", "/DEL"}, 13,
                      start() + lit("Disk is write protected. Only scanning will be performed.\n") +
                          foundF + summary("C:\\*", 1, 1, 1) + elapsed(),
                      {{"VELTRA_DRIVES", "C={root},ro"}}),
             tree);
  EXPECT_TRUE(tree.exists("F.COM"));
  e2e::check(VELTRA_SV,
             scanCase("delete", {"C:\\", "/DEL"}, 13,
                      start() + foundF + summary("C:\\*", 1, 1, 1) + elapsed()),
             tree);
  EXPECT_FALSE(tree.exists("F.COM"));
}

TEST(SvScan, CleanLeavesTheFileWhenNoRemoverWorks) {
  // The default specimens with a removal record for Specimen.PushRet (the
  // last virus of the source).  The remover cannot repair it: 9053; the
  // appender has no record: nothing more is said.  Neither file is touched.
  e2e::DriveTree tree;
  std::string sv = e2e::installCopy(tree, VELTRA_SV, "SV", {});
  std::ifstream in(std::string(VELTRA_SOURCE_DIR) + "/data/testprograms.vsrc");
  tree.write("SV/DATA.VSRC", std::string(std::istreambuf_iterator<char>(in), {}) +
                                 "  remove method=0x01 suffixLength=200\n");
  std::string build = std::string(VELTRA_BUILD_DIR) + "/tools/svdata/svdata build -o " +
                      tree.path("SV") + " " + tree.path("SV/DATA.VSRC") + " >/dev/null";
  ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + build).c_str()), 0);
  plant(tree, "pushret.com", "P.COM");
  plant(tree, "appender.com", "Q.COM");
  e2e::Run run;
  run.env = fixedClock();
  run.args = {"C:\\", "/CLEAN"};
  e2e::Result r = e2e::runProgram(sv, run, tree);
  EXPECT_EQ(r.exitCode, 13);
  EXPECT_TRUE(e2e::matches(
      "re:" + start(lit(dateText(dataCreated(tree.path("SV"))))) + found("C:\\P.COM", "Specimen.PushRet") + lit("Virus could not be removed.\n") + found("C:\\Q.COM", "Specimen.Appender") + lit("\nSummary report on C:\\*\n\nFile(s)\n") +
          counter("\tAnalyzed: ..............  ", 2) + counter("\tScanned: ...............  ", 2) +
          counter("\tPossibly Infected: .....  ", 2) + counter("\tCleaned: ...............  ", 0) +
          "\n" + elapsed(),
      r.out))
      << r.out;
  EXPECT_EQ(tree.read("P.COM"), specimenBytes("pushret.com"));
  EXPECT_EQ(tree.read("Q.COM"), specimenBytes("appender.com"));
}

}  // namespace
