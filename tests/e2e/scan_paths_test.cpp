// scan's targets and option files typed as Linux paths: exact names at
// every level, relative targets from outside the drives, patterns, "/",
// paths outside every drive or naming nothing, and option values that name
// host files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/scan_scan_expect.h"

namespace {

using namespace scanscan;

const std::string kRet = "\xC3";  // a clean program: RET
const std::string kOne = ending(" Found 1 file containing a virus.\n", 1);
const std::string kClean = ending(" No viruses found.\n", 0);

// The end of a run that stopped at a target before its drive was looked at.
std::string sorryFirst(const std::string& text) {
  return "Scanning for known viruses.\n\n\nSorry," + text + kClosing;
}
// The end of a run that stopped at a target on drive C:.
std::string sorryOnC(const std::string& text) {
  return kStart + "\n\n\nSorry," + text + kClosing;
}

// Drive C: is {root}/c; the tree's root and {root}/out lie outside it.
e2e::Case outside(e2e::Case c) {
  c.env["VELTRA_DRIVES"] = "C={root}/c";
  return c;
}

// A Linux path typed with the exact name of an existing entry names that
// entry at every level, whatever case variants sit beside it; a DOS path
// takes the first variant in byte order.
TEST(ScanPaths, ALinuxPathNamesWhatItSpellsAtEveryLevel) {
  e2e::DriveTree tree;
  tree.write("CASE/A.COM", kRet);
  tree.write("CASE/a.com", svscan::eicar());
  tree.write("CASE/SUB/Y.COM", kRet);
  tree.write("CASE/sub/Y.COM", svscan::eicar());
  tree.write("LEVEL/IN/X.COM", kRet);
  tree.write("LEVEL/in/X.COM", svscan::eicar());
  const std::vector<e2e::Case> cases = {
      scanCase("file", {"{root}/CASE/a.com"}, 1, kStart + eicarIn("C:\\CASE\\a.com") + kOne),
      scanCase("directory", {"{root}/CASE/sub"}, 1,
               kStart + eicarIn("C:\\CASE\\sub\\Y.COM") + directory("\\CASE\\sub", 1) + kOne),
      scanCase("directory on the way", {"{root}/LEVEL/in/X.COM"}, 1,
               kStart + eicarIn("C:\\LEVEL\\in\\X.COM") + kOne),
      scanCase("DOS path", {"C:\\CASE\\a.com"}, 0, kStart + kClean),
  };
  for (const e2e::Case& c : cases) e2e::check(VELTRA_SCAN, c, tree);
}

// From a working directory that no drive holds, a relative target is what
// it names from there; one that names nothing is never a clean run.
TEST(ScanPaths, RelativeTargetsFromOutsideTheDrives) {
  e2e::DriveTree tree;
  tree.write("c/DIR/E.COM", svscan::eicar());
  tree.write("c/c/DIR/X.COM", kRet);  // what "c/DIR" names against C:'s root
  const std::vector<e2e::Case> cases = {
      scanCase("existing", {"c/DIR"}, 1,
               kStart + eicarIn("C:\\DIR\\E.COM") + directory("\\DIR", 1) + kOne),
      scanCase("missing on the drive", {"c/NODIR"}, 2, sorryOnC("I can't find \"C:\\NODIR\".\n")),
      scanCase("naming nothing", {"nothing"}, 2,
               sorryFirst("I can't find the file {root}/nothing.\n")),
      scanCase("outside the drives", {"."}, 2,
               sorryFirst(" {root} is not on a mapped drive (see VELTRA_DRIVES).\n")),
  };
  for (e2e::Case c : cases) {
    c = outside(c);
    e2e::Run run;
    run.args = c.args;
    run.env = c.env;
    run.workingDirectory = "{root}";
    e2e::Result r = e2e::runProgram(VELTRA_SCAN, run, tree);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_EQ(r.out, e2e::expand(c.out, tree));
  }
}

// A pattern under a Linux path and "/" are targets; a path outside every
// drive is refused by name; an argument whose first component is an
// existing host directory is a path even where the rest is missing (never
// help or an option); option files may lie anywhere.
TEST(ScanPaths, LinuxPathsAsTargetsAndOptionFiles) {
  e2e::DriveTree tree;
  tree.write("c/DOS/A.COM", svscan::eicar());
  tree.write("c/DOS/B.EXE", kRet);
  tree.write("out/sigs.txt", "# signatures\n");
  std::vector<e2e::Case> cases = {
      scanCase("pattern", {"{root}/c/DOS/*.COM"}, 1,
               kStart + eicarIn("C:\\DOS\\A.COM") + directory("\\DOS\\*.COM", 1) + kOne),
      scanCase("root", {"/"}, 2, sorryFirst(" / is not on a mapped drive (see VELTRA_DRIVES).\n")),
      scanCase("outside", {"{root}/out"}, 2,
               sorryFirst(" {root}/out is not on a mapped drive (see VELTRA_DRIVES).\n")),
      scanCase("missing tail", {"{root}/c/NODIR/X.COM"}, 2,
               sorryOnC("I can't find \"C:\\NODIR\\X.COM\".\n")),
      scanCase("/EXT outside", {"/EXT", "{root}/out/sigs.txt", "{root}/c/DOS"}, 1,
               kStart + eicarIn("C:\\DOS\\A.COM") + directory("\\DOS", 2) + kOne),
      scanCase("/EXT missing", {"/EXT", "{root}/out/none.txt"}, 2,
               "\n\nSorry,I can't find the file {root}/out/none.txt.\n" + kClosing),
      scanCase("/REPORT outside", {"{root}/c/DOS", "/REPORT", "{root}/out/r.txt"}, 1,
               kStart + eicarIn("C:\\DOS\\A.COM") + directory("\\DOS", 2) + kOne),
  };
  // "/h" asks for help: a path beginning /home is no help request.
  if (std::filesystem::is_directory("/home") && !std::filesystem::exists("/home/nothere")) {
    cases.push_back(scanCase("help-like path", {"/home/nothere"}, 2,
                             sorryFirst("I can't find the file /home/nothere.\n")));
  }
  for (const e2e::Case& c : cases) e2e::check(VELTRA_SCAN, outside(c), tree);
  EXPECT_NE(tree.read("out/r.txt").find("C:\\DOS\\A.COM"), std::string::npos);
}

}  // namespace
