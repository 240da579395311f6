// scan through the real program: the sample tree and a clean one, target
// forms, what is opened and what is passed over, the deletion dialogue,
// the walk's limits (links, file systems, long paths, unreadable entries)
// and piped output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/scan_scan_expect.h"

namespace {

using namespace scanscan;

// The sample tree is scanned in two target forms. "C:\" with /SUB walks into GAMES. The bare "C:"
// reaches GAMES without /SUB and adds the line saying the disk contains 3 directories and 6 files.
// Both expect four finds and exit code 1.
TEST(ScanScan, SampleTreeAndCleanTree) {
  e2e::DriveTree tree;
  sampleTree(tree);
  // The expected finds come from the root first, then from GAMES. The ending's count of 4 must
  // match the four eicarIn and hit lines.
  e2e::check(VELTRA_SCAN,
             scanCase("sample", {"C:\\", "/SUB"}, 1,
                      kStart + eicarIn("C:\\EICAR.COM") +
                          hit("C:\\PUSHRET.COM", "Specimen.PushRet [SpPsh]") +
                          hit("C:\\GAMES\\APP.COM", "Specimen.Appender [SpApp]") +
                          hit("C:\\GAMES\\EXEAPP.EXE", "Specimen.ExeAppender [SpExe]") +
                          ending(" Found 4 files containing viruses.\n", 1)),
             tree);
  e2e::check(VELTRA_SCAN,
             scanCase("whole disk", {"C:"}, 1,
                      kStart + eicarIn("C:\\EICAR.COM") +
                          hit("C:\\PUSHRET.COM", "Specimen.PushRet [SpPsh]") +
                          hit("C:\\GAMES\\APP.COM", "Specimen.Appender [SpApp]") +
                          hit("C:\\GAMES\\EXEAPP.EXE", "Specimen.ExeAppender [SpExe]") +
                          "\nDisk C: contains 3 directories and 6 files.\n" +
                          ending(" Found 4 files containing viruses.\n", 1)),
             tree);
  // Three files are written, but directory("\\", 2) counts two, because the empty EMPTY.COM is
  // left out. A.COM is a clean program, so the run expects exit code 0.
  e2e::DriveTree clean;
  svscan::plant(clean, "clean.com", "A.COM");
  clean.write("B.TXT", "text\n");
  clean.write("EMPTY.COM", "");
  e2e::check(VELTRA_SCAN,
             // The empty file is passed over without being counted.
             scanCase("clean", {"C:\\"}, 0,
                      kStart + directory("\\", 2) + ending(" No viruses found.\n", 0)),
             clean);
}

// EICAR copies sit at the root, in SUB and in DIR, under .COM and .EXE names, so each target form
// shows which of them it reaches.
TEST(ScanScan, TargetForms) {
  e2e::DriveTree tree;
  tree.write("E1.COM", svscan::eicar());
  tree.write("E2.EXE", svscan::eicar());
  tree.write("SUB/E3.COM", svscan::eicar());
  tree.write("DIR/X.COM", svscan::eicar());
  // A wildcard in a directory part is not expanded. It ends the run with this message and exit
  // code 2.
  const std::string notUnderstood =
      "\n\nSorry,I don't understand \"\\D*\\*.COM\".\nFor help type \"SCAN /help\".\n";
  // "C:\*.COM" reaches only E1.COM, since E2.EXE has another extension. With /SUB the same pattern
  // also reaches X.COM and E3.COM below, and that case expects no directory line. The two drive
  // errors expect only the plain first line where the other cases expect kStart.
  const std::vector<e2e::Case> cases = {
      scanCase("pattern", {"C:\\*.COM"}, 1,
               kStart + eicarIn("C:\\E1.COM") + directory("\\*.COM", 1) +
                   ending(" Found 1 file containing a virus.\n", 1)),
      scanCase("pattern with /SUB", {"C:\\*.COM", "/SUB"}, 1,
               kStart + eicarIn("C:\\E1.COM") + eicarIn("C:\\DIR\\X.COM") +
                   eicarIn("C:\\SUB\\E3.COM") +
                   ending(" Found 3 files containing viruses.\n", 1)),
      scanCase("wildcard directory", {"C:\\D*\\*.COM"}, 2, kStart + notUnderstood + kClosing),
      scanCase("missing file", {"C:\\NONE.COM"}, 2,
               kStart + "\n\n\nSorry,I can't find \"C:\\NONE.COM\".\n" + kClosing),
      scanCase("file in a missing directory", {"C:\\NODIR\\NONE.COM"}, 2,
               kStart + "\n\n\nSorry,I can't find \"C:\\NODIR\\NONE.COM\".\n" + kClosing),
      scanCase("one file", {"C:\\DIR\\X.COM"}, 1,
               kStart + eicarIn("C:\\DIR\\X.COM") + ending(" Found 1 file containing a virus.\n", 1)),
      scanCase("relative directory", {"SUB"}, 1,
               kStart + eicarIn("C:\\SUB\\E3.COM") + directory("SUB", 1) +
                   ending(" Found 1 file containing a virus.\n", 1)),
      // A Linux path is the file on the drive that holds it.
      scanCase("Linux path", {"{root}/DIR"}, 1,
               kStart + eicarIn("C:\\DIR\\X.COM") + directory("\\DIR", 1) +
                   ending(" Found 1 file containing a virus.\n", 1)),
      scanCase("bad drive letter", {"1:\\X"}, 2,
               "Scanning for known viruses.\n\n\nSorry,I don't understand \"1:\\X\".\nFor help "
               "type \"SCAN /help\".\n" + kClosing),
      scanCase("drive that does not exist", {"Q:\\"}, 2,
               "Scanning for known viruses.\n\n\nSorry,I can't find disk Q:\n" + kClosing),
  };
  for (const e2e::Case& c : cases) e2e::check(VELTRA_SCAN, c, tree);
}

// What is opened: CONFIG.SYS is counted but never opened, even with /A
// (here it cannot be read, and nothing says so); other names by their
// kind, /A and /E.
TEST(ScanScan, WhatIsOpened) {
  e2e::DriveTree tree;
  tree.write("CONFIG.SYS", svscan::eicar());
  tree.write("X.SYS", svscan::eicar());
  // With mode 0, opening CONFIG.SYS would fail. The expected output has no "cannot open" line and
  // exit code 1 rather than 2, which shows that /A still passes it over by name while X.SYS is
  // opened and found.
  chmod(tree.path("CONFIG.SYS").c_str(), 0);
  e2e::Case config = scanCase("CONFIG.SYS", {"C:\\", "/A"}, 1,
                              kStart + eicarIn("C:\\X.SYS") + directory("\\", 2) +
                                  ending(" Found 1 file containing a virus.\n", 1));
  // A privileged user could still read a mode-0 file, and the skip would then not be shown.
  config.unprivileged = true;
  e2e::check(VELTRA_SCAN, config, tree);

  // TEST.DAT is passed over by default. /A opens it, and so does /E DAT. /E .TXT adds an extension
  // that does not match, so the run stays clean.
  e2e::DriveTree data;
  data.write("TEST.DAT", svscan::eicar());
  const std::string one = ending(" Found 1 file containing a virus.\n", 1);
  const std::string dat = eicarIn("C:\\TEST.DAT");
  const std::vector<e2e::Case> cases = {
      scanCase("no option", {"C:\\"}, 0,
               kStart + directory("\\", 1) + ending(" No viruses found.\n", 0)),
      scanCase("/A", {"C:\\", "/A"}, 1, kStart + dat + directory("\\", 1) + one),
      scanCase("/E DAT", {"C:\\", "/E", "DAT"}, 1, kStart + dat + directory("\\", 1) + one),
      scanCase("/E .TXT", {"C:\\", "/E", ".TXT"}, 0,
               kStart + directory("\\", 1) + ending(" No viruses found.\n", 0)),
  };
  for (const e2e::Case& c : cases) e2e::check(VELTRA_SCAN, c, data);
}

TEST(ScanScan, ReadOnlyProgramWithAvNeedsRo) {
  e2e::DriveTree tree;
  svscan::plant(tree, "clean.com", "A.COM");
  // The clean A.COM is made read-only. Under /AV it cannot be opened, so it is reported, counted
  // as not scanned, and the run exits with 2. Adding /RO lets it be scanned, and the run exits
  // with 0.
  chmod(tree.path("A.COM").c_str(), 0444);
  e2e::check(VELTRA_SCAN,
             scanCase("/AV", {"C:\\", "/AV"}, 2,
                      kStart + "C:\\\nSorry, I cannot open A.COM.\n" + directory("\\", 1) +
                          ending(" No viruses found.\n" + kOneNotScanned, 2)),
             tree);
  e2e::check(VELTRA_SCAN,
             scanCase("/AV /RO", {"C:\\", "/AV", "/RO"}, 0,
                      kStart + directory("\\", 1) + ending(" No viruses found.\n", 0)),
             tree);
  struct stat st {};
  ASSERT_EQ(stat(tree.path("A.COM").c_str(), &st), 0);
  // The mask 0777 keeps only the permission bits, so the file-type bits in st_mode do not affect
  // the comparison.
  EXPECT_EQ(st.st_mode & 0777, 0444u);  // read-only again
}

// The report names a file before the first line about it.
TEST(ScanScan, ReportNamesTheInfectedFile) {
  e2e::DriveTree tree;
  tree.write("GAMES/A.COM", svscan::eicar());
  tree.write("GAMES/B.COM", "\xC3");
  e2e::check(
      VELTRA_SCAN,
      scanCase("report", {"C:\\GAMES", "/REPORT", "C:\\R.TXT"}, 1,
               kStart + eicarIn("C:\\GAMES\\A.COM") + directory("\\GAMES", 2) +
                   ending(" Found 1 file containing a virus.\n", 1)),
      tree);
  std::string report = tree.read("R.TXT");
  // The find line must come directly after the "Scanning" line for A.COM, which follows the label
  // line, and a blank line must separate it from the directory line.
  EXPECT_NE(report.find("\nDrive C: has no volume label.\nScanning C:\\GAMES\\A.COM\n"
                        "  Found the EICAR-Test-File [EICAR] Virus\n\nDirectory"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("B.COM"), std::string::npos) << report;
}

// A label is shown with each ESC written as \esc\ (five characters).
TEST(ScanScan, VolumeLabel) {
  e2e::DriveTree tree;
  tree.write("A.TXT");
  // The label line takes the place of what other cases expect from kStart.
  e2e::Case c = scanCase("label", {"C:\\"}, 0,
                         "Scanning for known viruses.\n\nScanning Volume: MY\\esc\\DISK\n" +
                             directory("\\", 1) + ending(" No viruses found.\n", 0));
  // The literal is split after \x1b because a hex escape would otherwise absorb the following D,
  // which is a hex digit. C stays mapped to the tree's root, and label= sets its volume label.
  c.env["VELTRA_DRIVES"] = "C={root},label=MY\x1b" "DISK";
  e2e::check(VELTRA_SCAN, c, tree);
}

}  // namespace
