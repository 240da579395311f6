// The walk's limits through the real program: links are never followed,
// what cannot be read and paths too long for the walk are reported, a
// recursive walk stays on its file system, status lines only on a
// terminal, and compressor entries warn without counting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/scan_scan_expect.h"

namespace {

using namespace scanscan;

const std::string kClean = ending(" No viruses found.\n", 0);

TEST(ScanWalk, LinksAreNeverFollowed) {
  e2e::DriveTree tree;
  tree.write("REAL/E.COM", svscan::eicar());
  tree.mkdir("SCAN");
  ASSERT_EQ(symlink("../REAL", tree.path("SCAN/LDIR").c_str()), 0);
  ASSERT_EQ(symlink("../REAL/E.COM", tree.path("SCAN/L.COM").c_str()), 0);
  e2e::check(VELTRA_SCAN, scanCase("links", {"C:\\SCAN", "/SUB"}, 0, kStart + kClean), tree);
}

// Each is reported and counted, and the run ends with exit code 2: it
// never reads as clean.
TEST(ScanWalk, UnreadableEntriesAreReported) {
  e2e::DriveTree tree;
  tree.write("X.COM", svscan::eicar());
  tree.write("SECRET/E.COM", svscan::eicar());
  tree.write("A:B.COM", svscan::eicar());
  tree.write("BACK\\SLASH/E.COM", svscan::eicar());
  chmod(tree.path("X.COM").c_str(), 0);
  chmod(tree.path("SECRET").c_str(), 0);
  e2e::Case c = scanCase("unreadable", {"C:\\", "/SUB"}, 2,
                         kStart + "Sorry, I cannot open {root}/A:B.COM.\n" +
                             "C:\\\nSorry, I cannot open X.COM.\n" +
                             "Sorry, I cannot open {root}/BACK\\SLASH.\n" +
                             "Sorry, I cannot open C:\\SECRET\\.\n" +
                             ending(" No viruses found.\n" + notScanned(4), 2));
  c.unprivileged = true;
  e2e::check(VELTRA_SCAN, c, tree);
  chmod(tree.path("SECRET").c_str(), 0755);
}

TEST(ScanWalk, PathsTooLongForTheWalkAreReported) {
  e2e::DriveTree tree;
  const std::string a(100, 'A'), b(100, 'B'), c(100, 'C');
  tree.write(a + "/" + b + "/E.COM", svscan::eicar());
  tree.write(a + "/" + b + "/" + c + "/E.COM", svscan::eicar());
  e2e::check(VELTRA_SCAN,
             scanCase("long", {"C:\\", "/SUB"}, 1,
                      kStart + eicarIn("C:\\" + a + "\\" + b + "\\E.COM") +
                          "Sorry, I cannot open C:\\" + a + "\\" + b + "\\" + c +
                          "\\.\n" +
                          ending(" Found 1 file containing a virus.\n" + kOneNotScanned, 1)),
             tree);
}

// /dev/shm is a file system of its own below /dev: a walk of /dev does not
// enter it.
TEST(ScanWalk, RecursiveWalkStaysOnItsFileSystem) {
  struct stat dev {}, shm {};
  if (stat("/dev", &dev) != 0 || stat("/dev/shm", &shm) != 0 || dev.st_dev == shm.st_dev) {
    GTEST_SKIP() << "/dev/shm is no file system of its own here";
  }
  std::string name = "VELTRA" + std::to_string(getpid());
  std::string dir = "/dev/shm/" + name;
  std::filesystem::create_directories(dir);
  e2e::DriveTree tree;
  {
    FILE* f = std::fopen((dir + "/E.COM").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(svscan::eicar().c_str(), f);
    std::fclose(f);
  }
  e2e::Case outside = scanCase("from /dev", {"C:\\SHM\\" + name}, 1,
                               kStart + eicarIn("C:\\shm\\" + name + "\\E.COM") +
                                   directory("\\SHM\\" + name, 1) +
                                   ending(" Found 1 file containing a virus.\n", 1));
  outside.env["VELTRA_DRIVES"] = "C=/dev";
  e2e::check(VELTRA_SCAN, outside, tree);
  e2e::Case whole = scanCase("walk of /dev", {"C:\\", "/SUB"}, 0, "re:[\\s\\S]* No viruses found\\.\n[\\s\\S]*");
  whole.env["VELTRA_DRIVES"] = "C=/dev";
  e2e::check(VELTRA_SCAN, whole, tree);
  std::filesystem::remove_all(dir);
}

// In a pipe no status line; on a terminal "Scanning" lines and /QUIET's
// turning character, each ended by a carriage return.
TEST(ScanWalk, StatusLinesOnlyOnATerminal) {
  e2e::DriveTree tree;
  svscan::plant(tree, "clean.com", "A.COM");
  e2e::Case piped = scanCase("piped", {"C:\\"}, 0, kStart + directory("\\", 1) + kClean);
  e2e::check(VELTRA_SCAN, piped, tree);
  e2e::Case terminal = scanCase("terminal", {"C:\\"}, 0, "re:[\\s\\S]*Scanning C:\\\\A\\.COM\r[\\s\\S]*");
  terminal.terminal = true;
  e2e::check(VELTRA_SCAN, terminal, tree);
  e2e::Case quiet = scanCase("quiet", {"C:\\", "/QUIET"}, 0, "re:[\\s\\S]*\\|\r[\\s\\S]*");
  quiet.terminal = true;
  e2e::check(VELTRA_SCAN, quiet, tree);
}

// /QUIET ends a status line left by an earlier target (here "Skipping" the
// text file) before the files of a path or a whole disk are scanned; without
// /QUIET it stays.  The next target's label line keeps it on the screen, so
// a pipe gets it too.
TEST(ScanWalk, QuietEndsALeftStatusLineBeforeTheFiles) {
  e2e::DriveTree tree;
  tree.write("DOCS/README.TXT", "Plain text is no program.\r\n");
  const std::string label = "Skipping C:\\DOCS\\README.TXT\nDrive C: has no volume label.\n";
  const std::string disk = "\nDisk C: contains 2 directories and 1 files.\n";
  const std::string clean = ending(" No viruses found.\n", 0);
  struct Row {
    const char* name;
    const char* target;
    const char* quiet;
    std::string out;
  } rows[] = {
      {"path, /QUIET", "C:\\", "/QUIET", kStart + label + "\n" + clean},
      {"path", "C:\\", "/S", kStart + label + clean},
      {"whole disk, /QUIET", "C:", "/QUIET", kStart + label + "\n" + disk + clean},
      {"whole disk", "C:", "/S", kStart + label + disk + clean},
  };
  for (const Row& row : rows) {
    e2e::check(
        VELTRA_SCAN,
        scanCase(row.name, {"C:\\DOCS\\README.TXT", row.target, "/S", row.quiet}, 0, row.out),
        tree);
  }
}

// A compressor entry (/CE) warns: no count, no exit code.
TEST(ScanWalk, CompressorWarningIsNoVirus) {
  e2e::DriveTree tree;
  std::string exe = "MZ" + std::string(26, '\0') + "LZ91" + std::string(100, '\0');
  tree.write("PACKED.EXE", exe);
  e2e::check(VELTRA_SCAN,
             scanCase("/CE", {"C:\\", "/CE"}, 0,
                      kStart + "Scanning C:\\PACKED.EXE\n  Warning, file compressed and/or encrypted with LZEXE 0.91 [LZ91].\n" +
                          directory("\\", 1) + kClean),
             tree);
  e2e::check(VELTRA_SCAN,
             scanCase("without /CE", {"C:\\"}, 0, kStart + directory("\\", 1) + kClean), tree);
}

// A sparse program of more than 4 GiB: only its head, entry region and
// tail are read.
TEST(ScanWalk, HugeSparseFileIsScanned) {
  e2e::DriveTree tree;
  tree.write("BIG.COM", svscan::eicar());
  ASSERT_EQ(truncate(tree.path("BIG.COM").c_str(), (off_t{1} << 32) + 10), 0);
  e2e::check(VELTRA_SCAN,
             scanCase("4 GiB", {"C:\\"}, 1,
                      kStart + eicarIn("C:\\BIG.COM") + directory("\\", 1) +
                          ending(" Found 1 file containing a virus.\n", 1)),
             tree);
}

}  // namespace
