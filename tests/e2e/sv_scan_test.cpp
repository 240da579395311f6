// sv scans through the real program: objects, the walk, what is scanned
// and skipped, moving and deleting, summaries and exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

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
  e2e::check(
      VELTRA_SV,
      scanCase("tree", {"C:\\", "/SUB"}, 13,
               start() + scanning("C:\\*") + progress("C:\\CLEAN.COM") + searching() +
                   progress("C:\\PUSHRET.COM") + found("C:\\PUSHRET.COM", "Specimen.PushRet") +
                   progress("C:\\GAMES\\APP.COM") +
                   found("C:\\GAMES\\APP.COM", "Specimen.Appender") +
                   progress("C:\\GAMES\\EXEAPP.EXE") +
                   found("C:\\GAMES\\EXEAPP.EXE", "Specimen.ExeAppender") +
                   progress("C:\\GAMES\\OLD\\TOOL.COM") + summary("C:\\*", 8, 5, 3) + elapsed()),
      tree);
  e2e::DriveTree clean;
  plant(clean, "clean.com", "A.COM");
  clean.write("B.TXT", "text\n");
  e2e::check(VELTRA_SV,
             scanCase("clean tree", {"C:\\"}, 0,
                      start() + scanning("C:\\*") + progress("C:\\A.COM") + searching() +
                          summary("C:\\*", 2, 1, 0) + elapsed()),
             clean);
}

TEST(SvScan, EicarIsFoundOnlyWithStandardExtensions) {
  // Plain text is not scanned unless /STD has already chosen programs by name.
  e2e::DriveTree tree;
  tree.write("EICAR.COM", eicar());
  e2e::check(
      VELTRA_SV,
      scanCase("plain", {"C:\\"}, 0,
               start() + scanning("C:\\*") + searching() + summary("C:\\*", 1, 0, 0) + elapsed()),
      tree);
  e2e::check(VELTRA_SV,
             scanCase("std", {"C:\\", "/STD"}, 13,
                      start() + scanning("C:\\*") + progress("C:\\EICAR.COM") +
                          found("C:\\EICAR.COM", "EICAR-Test-File") + summary("C:\\*", 1, 1, 1) +
                          elapsed()),
             tree);
}

TEST(SvScan, Objects) {
  e2e::DriveTree tree;
  plant(tree, "clean.com", "CLEAN.COM");
  plant(tree, "clean.com", "DIR/A.COM");
  plant(tree, "appender.com", "DIR/SUB/B.COM");
  tree.write("DIR/EMPTY.COM", "");
  const std::string foundB =
      progress("C:\\DIR\\SUB\\B.COM") + found("C:\\DIR\\SUB\\B.COM", "Specimen.Appender");
  const e2e::Case cases[] = {
      // A missing drive: 9116, status 16, and later clean objects keep it.
      scanCase("missing drive", {"A:", "C:\\CLEAN.COM"}, 16,
               start() + CL + lit("Cannot access disk A:\n\n") + scanning("C:\\CLEAN.COM") +
                   progress("C:\\CLEAN.COM") + summary("C:\\CLEAN.COM", 1, 1, 0) + elapsed()),
      // A missing file is named and the next object follows.
      scanCase("missing file", {"C:\\NONE.COM", "C:\\CLEAN.COM"}, 0,
               start() + lit("C:\\NONE.COM not found.\n") + scanning("C:\\CLEAN.COM") +
                   progress("C:\\CLEAN.COM") + summary("C:\\CLEAN.COM", 1, 1, 0) + elapsed()),
      // "DIR\" is DIR\*: its files (a zero-length file is analysed, not
      // scanned), and with /SUB its subdirectories.
      scanCase("directory", {"C:\\DIR\\"}, 0,
               start() + scanning("C:\\DIR\\*") + progress("C:\\DIR\\A.COM") +
                   summary("C:\\DIR\\*", 2, 1, 0) + elapsed()),
      scanCase("directory with subdirectories", {"c:\\dir\\", "/SUB"}, 13,
               start() + scanning("C:\\DIR\\*") + progress("C:\\DIR\\A.COM") + foundB +
                   summary("C:\\DIR\\*", 3, 2, 1) + elapsed()),
      // A pattern, and a relative directory.
      scanCase("pattern", {"C:\\DIR\\*.COM"}, 0,
               start() + scanning("C:\\DIR\\*.COM") + progress("C:\\DIR\\A.COM") +
                   summary("C:\\DIR\\*.COM", 2, 1, 0) + elapsed()),
      scanCase("relative directory", {"DIR\\SUB"}, 13,
               start() + scanning("C:\\DIR\\SUB\\*") + foundB +
                   summary("C:\\DIR\\SUB\\*", 1, 1, 1) + elapsed()),
      // A drive alone: its root and every subdirectory.
      scanCase("drive", {"C:"}, 13,
               start() + scanning("C:") + progress("C:\\CLEAN.COM") + progress("C:\\DIR\\A.COM") +
                   foundB + summary("C:", 4, 3, 1) + elapsed()),
      // No object at all.
      scanCase("no object", {"/SUB"}, 17,
               start() + lit("\n") + CL + lit("No target for scanning was specified!\n")),
  };
  for (const e2e::Case& c : cases) e2e::check(VELTRA_SV, c, tree);
}

TEST(SvScan, StandardExtensions) {
  e2e::DriveTree tree;
  plant(tree, "appender.com", "NOEXT");
  plant(tree, "appender.com", "X.Exe");
  e2e::check(
      VELTRA_SV,
      scanCase("std", {"C:\\", "/STD"}, 13,
               start() + scanning("C:\\*") + progress("C:\\X.Exe") +
                   found("C:\\X.Exe", "Specimen.Appender") + summary("C:\\*", 2, 1, 1) + elapsed()),
      tree);
  e2e::check(
      VELTRA_SV,
      scanCase("all", {"C:\\"}, 13,
               start() + scanning("C:\\*") + progress("C:\\NOEXT") +
                   found("C:\\NOEXT", "Specimen.Appender") + progress("C:\\X.Exe") +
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
  EXPECT_TRUE(e2e::matches(
      "re:" + start() + scanning("C:\\SV\\*") + summary("C:\\SV\\*", 4, 0, 0) + elapsed(), r.out))
      << r.out;

  // Nor is the validation file; a validation option shows the progress of
  // every file it looks at, so a skipped file shows none.
  std::filesystem::remove(tree.path("SV/R.TXT"));
  plant(tree, "clean.com", "SV/A.COM");
  run.args = {"C:\\SV\\", "/AF", "C:\\SV\\VAL.DAT"};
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
  e2e::check(
      VELTRA_SV,
      scanCase("move", {"C:\\", "/SUB", "/MOVE", "D:\\QUAR"}, 13,
               start() + scanning("C:\\*") + progress("C:\\DIR\\F.COM") +
                   found("C:\\DIR\\F.COM", "Specimen.Appender") + progress("C:\\DIR\\G.COM") +
                   progress("C:\\QUAR\\OLD.COM") + found("C:\\QUAR\\OLD.COM", "Specimen.PushRet") +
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
                      start() + scanning("C:\\*") + progress("C:\\DIR\\G.COM") +
                          summary("C:\\*", 2, 1, 0) + elapsed(),
                      drives),
             tree);
  EXPECT_TRUE(tree.exists("c/QUAR/OLD.COM"));
}

TEST(SvScan, DeleteUnlessWriteProtected) {
  e2e::DriveTree tree;
  plant(tree, "appender.com", "F.COM");
  const std::string foundF = progress("C:\\F.COM") + found("C:\\F.COM", "Specimen.Appender");
  e2e::check(VELTRA_SV,
             scanCase("write-protected", {"C:\\", "/DEL"}, 13,
                      start() + scanning("C:\\*") + CL +
                          lit("Disk is write protected. Only scanning will be performed.\n") +
                          foundF + summary("C:\\*", 1, 1, 1) + elapsed(),
                      {{"VELTRA_DRIVES", "C={root},ro"}}),
             tree);
  EXPECT_TRUE(tree.exists("F.COM"));
  e2e::check(VELTRA_SV,
             scanCase("delete", {"C:\\", "/DEL"}, 13,
                      start() + scanning("C:\\*") + foundF + summary("C:\\*", 1, 1, 1) + elapsed()),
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
      "re:" + start(lit(dateText(dataCreated(tree.path("SV"))))) + scanning("C:\\*") +
          progress("C:\\P.COM") + found("C:\\P.COM", "Specimen.PushRet") + CL +
          lit("Virus could not be removed.\n") + progress("C:\\Q.COM") +
          found("C:\\Q.COM", "Specimen.Appender") + CL + CL +
          lit("\nSummary report on C:\\*\n\nFile(s)\n") +
          counter("\tAnalyzed: ..............  ", 2) + counter("\tScanned: ...............  ", 2) +
          counter("\tPossibly Infected: .....  ", 2) + counter("\tCleaned: ...............  ", 0) +
          "\n" + elapsed(),
      r.out))
      << r.out;
  EXPECT_EQ(tree.read("P.COM"), specimenBytes("pushret.com"));
  EXPECT_EQ(tree.read("Q.COM"), specimenBytes("appender.com"));
}

}  // namespace
