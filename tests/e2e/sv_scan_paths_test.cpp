// sv's walk and object paths: case variants, objects ending in ".",
// unreadable directories, names that cannot be DOS names, Linux paths and
// paths too long to scan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

using namespace svscan;
namespace fs = std::filesystem;

// Regular files below a host directory.
int regularFiles(const std::string& root) {
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (fs::is_regular_file(entry.symlink_status())) ++count;
  }
  return count;
}

// The Analyzed count of the last summary in out, -1 when there is none.
int analyzedCount(const std::string& out) {
  static const std::regex line(R"(Analyzed: \.+ +(\d+))");
  int count = -1;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    count = std::stoi((*it)[1]);
  }
  return count;
}

e2e::Result runSv(const e2e::DriveTree& tree, std::vector<std::string> args,
                  std::map<std::string, std::string> env = {}) {
  e2e::Run run;
  run.args = std::move(args);
  run.env = std::move(env);
  return e2e::runProgram(VELTRA_SV, run, tree);
}

// Names that differ only in case are separate files: each is scanned as
// itself, a directory beside a file of the same name does not stand in for
// it, and a Linux path names exactly its file.  A typed DOS path names the
// first variant in byte order.
TEST(SvScanPaths, CaseVariantsAreEachScannedAsThemselves) {
  e2e::DriveTree tree;
  plant(tree, "clean.com", "LOWER.COM");
  plant(tree, "appender.com", "lower.com");
  plant(tree, "clean.com", "x.com");
  tree.mkdir("X.COM");
  e2e::check(VELTRA_SV,
             scanCase("variants", {"C:\\"}, 13,
                      start() + found("C:\\lower.com", "Specimen.Appender") +
                          summary("C:\\*", 3, 3, 1) + elapsed()),
             tree);
  e2e::check(VELTRA_SV,
             scanCase("linux path", {tree.path("lower.com")}, 13,
                      start() + found("C:\\lower.com", "Specimen.Appender") +
                          summary("C:\\lower.com", 1, 1, 1) + elapsed()),
             tree);
  e2e::check(VELTRA_SV,
             scanCase("dos path", {"C:\\lower.com"}, 0,
                      start() + summary("C:\\LOWER.COM", 1, 1, 0) + elapsed()),
             tree);
}

// A tree whose directories and files come in case variants at several
// levels: every regular file in it is analyzed.
TEST(SvScanPaths, EveryFileOfATreeWithCaseVariantsIsAnalyzed) {
  e2e::DriveTree tree;
  const std::vector<std::string> variants = {"t", "T"};
  for (const std::string& a : variants) {
    for (const std::string& b : variants) {
      for (const std::string& c : {std::string("x"), std::string("X"), std::string("x.com")}) {
        std::string dir = a + "/" + b + "/" + c;
        for (const char* name : {"eterm", "Eterm", "ETERM", "vt100"}) {
          tree.write(dir + "/" + name, "terminal description\n");
        }
      }
      tree.write(a + "/" + b + "/x.COM", "plain\n");  // beside directories x.com and X
    }
  }
  plant(tree, "clean.com", "T/T/X/ETERM.COM");
  plant(tree, "appender.com", "t/t/x/eterm.com");
  e2e::Result r = runSv(tree, {"C:\\", "/SUB"});
  EXPECT_EQ(r.exitCode, 13) << r.out;
  EXPECT_EQ(analyzedCount(r.out), regularFiles(tree.root())) << r.out;
  EXPECT_NE(r.out.find("C:\\t\\t\\x\\eterm.com\n\t Found the Specimen.Appender virus"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("denied"), std::string::npos) << r.out;
}

// An object whose last component is "." or ".." names a directory, walked as
// DIR\*; "NAME." is a pattern whose dot becomes "*".
TEST(SvScanPaths, ObjectsEndingInADotScanTheirDirectory) {
  e2e::DriveTree tree;
  plant(tree, "clean.com", "DIR/A.COM");
  plant(tree, "clean.com", "DIR/SUB/B.COM");
  struct Row {
    std::vector<std::string> args;
    std::string cwd;
    std::string object;
    int analyzed;
  } rows[] = {
      {{"."}, "DIR", "C:\\DIR\\*", 1},       {{"./"}, "DIR", "C:\\DIR\\*", 1},
      {{".."}, "DIR/SUB", "C:\\DIR\\*", 1},  {{"C:."}, "DIR", "C:\\DIR\\*", 1},
      {{"C:\\DIR\\."}, "", "C:\\DIR\\*", 1}, {{"C:\\DIR\\SUB\\..", "/SUB"}, "", "C:\\DIR\\*", 2},
      {{"..", "/SUB"}, "DIR", "C:\\*", 2},   {{"C:\\DIR\\A."}, "", "C:\\DIR\\A*", 1},
  };
  for (const Row& row : rows) {
    e2e::Run run;
    run.args = row.args;
    if (!row.cwd.empty()) run.workingDirectory = tree.path(row.cwd);
    e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree);
    SCOPED_TRACE(row.args[0] + " in " + row.cwd);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("Summary report on " + row.object + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(analyzedCount(r.out), row.analyzed) << r.out;
  }
}

// Directories the user may not read or search are reported once each with
// the read error, counted, and passed over with everything below them.
TEST(SvScanPaths, UnreadableDirectoriesAreReportedAndCounted) {
  e2e::DriveTree tree;
  plant(tree, "clean.com", "WORK/A.COM");
  plant(tree, "appender.com", "WORK/LOCKED/B.COM");
  plant(tree, "appender.com", "WORK/LOCKED/SUB/C.COM");
  plant(tree, "appender.com", "WORK/NOSEARCH/D.COM");
  plant(tree, "clean.com", "WORK/Z/E.COM");
  ASSERT_EQ(chmod(tree.path("WORK/LOCKED").c_str(), 0), 0);
  ASSERT_EQ(chmod(tree.path("WORK/NOSEARCH").c_str(), 0444), 0);
  checkUnprivileged(scanCase("unreadable directories", {"C:\\WORK", "/SUB"}, 0,
                             start() + lit("Read access to file C:\\WORK\\LOCKED\\ denied.\n") +
                                 lit("Read access to file C:\\WORK\\NOSEARCH\\ denied.\n") +
                                 summary("C:\\WORK\\*", 2, 2, 0, 2) + elapsed()),
                    tree);
}

// A host name holding "\" or ":" cannot be part of a DOS path: the walk
// names it by its Linux path as a file it could not read, and counts it.
TEST(SvScanPaths, NamesThatCannotBeDosNamesAreReportedByTheirLinuxPath) {
  e2e::DriveTree tree;
  plant(tree, "clean.com", "A.COM");
  plant(tree, "appender.com", "back\\slash.com");
  plant(tree, "appender.com", "co:lon.com");
  plant(tree, "appender.com", "di:r/F.COM");
  auto denied = [&tree](const std::string& name) {
    return lit("Read access to file " + tree.path(name) + " denied.\n");
  };
  e2e::check(VELTRA_SV,
             scanCase("names", {"C:\\", "/SUB"}, 0,
                      start() + denied("back\\slash.com") + denied("co:lon.com") + denied("di:r") +
                          summary("C:\\*", 1, 1, 0, 3) + elapsed()),
             tree);
}

// Linux paths: an object outside every mapped drive gets one message and
// exit status 16; the files options name may lie anywhere; links on the
// way to a typed path are resolved before it is mapped.
TEST(SvScanPaths, LinuxPathsOutsideTheDrivesAndThroughLinks) {
  e2e::DriveTree tree;
  plant(tree, "appender.com", "c/GAMES/APP.COM");
  tree.write("outside/opts.txt", "C:\\GAMES /REPORT " + tree.path("outside/r.txt") + "\r\n");
  ASSERT_EQ(symlink(tree.path("c").c_str(), tree.path("alias").c_str()), 0);
  const std::map<std::string, std::string> drives = {{"VELTRA_DRIVES", "C={root}/c"}};

  e2e::Result r = runSv(tree, {tree.path("outside")}, drives);
  EXPECT_EQ(r.exitCode, 16);
  EXPECT_NE(r.out.find(tree.path("outside") + " is not on a mapped drive (see VELTRA_DRIVES).\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Usage"), std::string::npos) << r.out;

  r = runSv(tree, {"/LOAD", tree.path("outside/opts.txt")}, drives);
  EXPECT_EQ(r.exitCode, 13) << r.out;
  EXPECT_NE(tree.read("outside/r.txt").find("C:\\GAMES\\APP.COM"), std::string::npos);

  tree.mkdir("quarantine");
  r = runSv(tree, {tree.path("alias/GAMES"), "/MOVE", tree.path("quarantine")}, drives);
  EXPECT_EQ(r.exitCode, 13) << r.out;
  EXPECT_NE(r.out.find("Summary report on C:\\GAMES\\*\n"), std::string::npos) << r.out;
  EXPECT_TRUE(tree.exists("quarantine/C_/GAMES/APP.COM"));
  EXPECT_FALSE(tree.exists("c/GAMES/APP.COM"));
}

// From a working directory that no drive holds, a relative object is what
// it names from there, as in scan.
TEST(SvScanPaths, RelativeObjectsFromOutsideTheDrives) {
  e2e::DriveTree tree;
  plant(tree, "appender.com", "c/DIR/APP.COM");
  plant(tree, "clean.com", "c/c/DIR/APP.COM");  // what "c/DIR" names against C:'s root
  e2e::Run run;
  run.args = {"c/DIR"};
  run.env = fixedClock();
  run.env["VELTRA_DRIVES"] = "C={root}/c";
  run.workingDirectory = "{root}";
  e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree);
  EXPECT_EQ(r.exitCode, 13) << r.out;
  EXPECT_TRUE(e2e::matches("re:" + start() + found("C:\\DIR\\APP.COM", "Specimen.Appender") +
                               summary("C:\\DIR\\*", 1, 1, 1) + elapsed(),
                           r.out))
      << r.out;
}

TEST(SvScanPaths, ADriveThatIsNoLetterIsShownAsTyped) {
  e2e::DriveTree tree;
  e2e::Result r = runSv(tree, {"1:"});
  EXPECT_EQ(r.exitCode, 16);
  EXPECT_NE(r.out.find("Cannot access disk 1:\n"), std::string::npos) << r.out;
}

// Paths longer than 511 characters are reported as too long, shortened,
// and counted; the rest of the walk goes on.
TEST(SvScanPaths, PathsTooLongAreReportedAsSuch) {
  e2e::DriveTree tree;
  // C:\ and five directories of 100 characters with their backslashes: 508.
  std::string directory;
  for (int i = 0; i < 5; ++i) directory += std::string(99, static_cast<char>('A' + i)) + "X/";
  tree.write(directory + "LONGNAME.COM", "x");
  tree.mkdir(directory + "SUBDIR");
  plant(tree, "clean.com", "OK.COM");
  auto tooLong = [](const std::string& name) {
    return lit("Path C:\\") + "[^\\n]*" + lit("...\\" + name + " is too long.\n");
  };
  e2e::check(VELTRA_SV,
             scanCase("long", {"C:\\", "/SUB"}, 0,
                      start() + tooLong("LONGNAME.COM") + tooLong("SUBDIR") +
                          summary("C:\\*", 1, 1, 0, 2) + elapsed()),
             tree);
}

}  // namespace
