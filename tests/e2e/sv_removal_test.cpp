// sv /CLEAN through the real program: files repaired from removal records
// (COM and EXE methods), system areas repaired from the sector the virus
// kept, and every record that does not fit refused with nothing written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "host/bytes.h"
#include "tests/e2e/sv_boot_images.h"
#include "tests/support/xattr.h"

namespace {

using namespace svscan;
using namespace bootimg;

const std::string kSvdata = std::string(VELTRA_BUILD_DIR) + "/tools/svdata/svdata";
const std::string kRemoved = "Virus has been removed.\n";
const std::string kNotRemoved = "Virus could not be removed.\n";

// The test viruses of the file cases: each appended body starts with its
// marker (the signature); the removal records describe the bodies below.
const char kFileSource[] =
    "version 1.00\n"
    "virus 60 \"Test.ComTail\"\n"
    "  file 54 61 69 6C 4D 61 72 6B\n"  // TailMark
    "  remove method=3 suffixLength=1000 savedOffset=20 savedCount=3\n"
    "virus 61 \"Test.ComImage\"\n"
    "  file 49 6D 61 67 65 4D 61 72 6B\n"  // ImageMark
    "  remove method=5 suffixLength=1000 savedOffset=1080 savedCount=3\n"
    "virus 62 \"Test.ExeTail\"\n"
    "  file 45 78 65 4D 61 72 6B\n"  // ExeMark
    "  remove method=0x30 suffixLength=300 savedIp=20 savedCs=18\n"
    "virus 63 \"Test.NoMethod\"\n"
    "  file 4E 6F 4D 65 74 68\n"  // NoMeth
    "  remove method=0 suffixLength=1000\n"
    "virus 64 \"Test.TooLong\"\n"
    "  file 54 6F 6F 4C 6F 6E 67\n"  // TooLong
    "  remove method=3 suffixLength=30000\n"
    "virus 65 \"Test.SavedOutside\"\n"
    "  file 4F 75 74 73 69 64 65\n"  // Outside
    "  remove method=1 suffixLength=1000 savedOffset=32000 savedCount=3\n"
    "virus 66 \"Test.NoRecord\"\n"
    "  file 4E 6F 52 65 63 6F 72 64\n";  // NoRecord

constexpr size_t kProgram = 100;  // the clean COM program
constexpr size_t kTail = 1000;    // the appended body of the COM test viruses

std::string comProgram() {
  std::string p(kProgram, '\x90');
  p.replace(0, 4, "\xB4\x4C\xCD\x21");  // mov ah,4Ch / int 21h
  return p;
}

// The program infected by appending: a jump to the body at offset 0, the
// program's first 3 bytes kept 20 bytes before the end.
std::string comInfected(const std::string& program, const std::string& marker) {
  std::string tail(kTail, '\0');
  tail.replace(0, marker.size(), marker);
  tail.replace(kTail - 20, 3, program.substr(0, 3));
  std::string infected = program + tail;
  uint16_t jump = static_cast<uint16_t>(program.size() - 3);
  infected[0] = '\xE9';
  infected[1] = static_cast<char>(jump & 0xFF);
  infected[2] = static_cast<char>(jump >> 8);
  return infected;
}

void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
uint16_t get16(const std::string& s, size_t at) {
  return host::le16(reinterpret_cast<const uint8_t*>(s.data() + at));
}

// A 1024-byte program (two whole pages) with a 32-byte header.
std::string exeProgram() {
  std::string e(1024, '\x90');
  e.replace(0, 32, std::string(32, '\0'));
  e.replace(0, 2, "MZ");
  put16(e, 2, 0);
  put16(e, 4, 2);
  put16(e, 8, 2);
  put16(e, 0x0E, 0x40);   // SS
  put16(e, 0x10, 0x200);  // SP
  put16(e, 0x14, 0x10);   // IP
  put16(e, 0x16, 0x01);   // CS
  e.replace(32 + 0x20, 4, "\xB4\x4C\xCD\x21");
  return e;
}

// The virus appends 300 bytes, enters them, moves the stack, and keeps the
// original IP 20 and CS 18 bytes before the end.
std::string exeInfected(const std::string& program) {
  std::string tail(300, '\0');
  tail.replace(0, 7, "ExeMark");
  tail.replace(300 - 20, 2, program.substr(0x14, 2));
  tail.replace(300 - 18, 2, program.substr(0x16, 2));
  std::string e = program + tail;
  put16(e, 2, 1324 % 512);
  put16(e, 4, 3);
  put16(e, 0x0E, 0x90);
  put16(e, 0x10, 0x80);
  put16(e, 0x14, 0);
  put16(e, 0x16, (1024 - 32) / 16);
  return e;
}

class SvRemoval : public ::testing::Test {
 protected:
  // A copy of sv in C:\<dir> with the data built from source.
  void install(const std::string& source, const std::string& dir = "BIN") {
    e2e::installCopy(tree, VELTRA_SV, dir, {});
    tree.write(dir + "/data.vsrc", source);
    std::string command = "ASAN_OPTIONS=detect_leaks=0 " + kSvdata + " build --created " +
                          std::to_string(kClock) + " -o " + tree.path(dir) + " " +
                          tree.path(dir + "/data.vsrc");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    sv = tree.path(dir + "/sv");
  }
  void check(const e2e::Case& c) { e2e::check(sv, c, tree); }
  // fl.img, a diskette infected with the boot specimen, as drive A: beside
  // an empty C:; its clean boot sector goes to *original when asked for.
  // env: the drive map with the fixed clock.
  std::string infectedDiskette(std::map<std::string, std::string>* env,
                               std::string* original = nullptr) {
    tree.mkdir("a");
    tree.mkdir("c");
    std::string floppy = tree.path("fl.img");
    makeDiskette(floppy);
    if (original != nullptr) *original = readSector(floppy, 0);
    infectBoot(floppy, 0, "bootflop.bin", 2);
    *env = fixedClock();
    (*env)["VELTRA_DRIVES"] = "C={root}/c;A={root}/a,image=" + floppy;
    return floppy;
  }
  e2e::DriveTree tree;
  std::string sv = VELTRA_SV;
};

// The diskette's boot sector found infected, and what /CLEAN made of it.
std::string disketteFound(const std::string& outcome) {
  return lit("Boot sector of the logical disk <none>\n\t Found the Specimen.BootFloppy virus\n" +
             outcome);
}

std::string cleanedSummary(const std::string& object, int infected, int cleaned,
                           const std::string& areas = "") {
  return areaSummary(object, infected, infected, infected, areas, cleaned);
}

// The COM method 3 example, the same through the scan window (method 5),
// and an EXE record with only IP and CS whose new size is two whole pages.
TEST_F(SvRemoval, FilesAreRepairedAsTheRecordsSay) {
  install(kFileSource);
  const std::string program = comProgram(), exe = exeProgram();
  tree.write("F/T.COM", comInfected(program, "TailMark"));
  tree.write("F/U.COM", comInfected(program, "ImageMark"));
  tree.write("F/X.EXE", exeInfected(exe));
  struct stat before;
  ASSERT_EQ(stat(tree.path("F/T.COM").c_str(), &before), 0);
  check(scanCase("repair", {"C:\\F", "/CLEAN"}, 13,
                 start() + found("C:\\F\\T.COM", "Test.ComTail") + lit(kRemoved) +
                     found("C:\\F\\U.COM", "Test.ComImage") + lit(kRemoved) +
                     found("C:\\F\\X.EXE", "Test.ExeTail") + lit(kRemoved) +
                     cleanedSummary("C:\\F\\*", 3, 3) + elapsed()));
  EXPECT_EQ(tree.read("F/T.COM"), program);
  EXPECT_EQ(tree.read("F/U.COM"), program);
  std::string repaired = tree.read("F/X.EXE");
  ASSERT_EQ(repaired.size(), 1024u);
  EXPECT_EQ(get16(repaired, 2), 0);  // last page whole
  EXPECT_EQ(get16(repaired, 4), 2);
  EXPECT_EQ(get16(repaired, 0x14), 0x10);  // IP and CS back
  EXPECT_EQ(get16(repaired, 0x16), 0x01);
  EXPECT_EQ(get16(repaired, 0x0E), 0x90);  // SS and SP as the virus left them
  EXPECT_EQ(get16(repaired, 0x10), 0x80);
  EXPECT_EQ(repaired.substr(32), exe.substr(32));
  struct stat after;
  ASSERT_EQ(stat(tree.path("F/T.COM").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mode, before.st_mode);
  check(scanCase("rescan", {"C:\\F"}, 0, start() + summary("C:\\F\\*", 3, 3, 0) + elapsed()));
}

// Records that do not fit the file are refused and nothing is written: no
// method, lengths beyond the file, saved bytes outside it; a virus without
// a record has no remover.
TEST_F(SvRemoval, RecordsThatDoNotFitChangeNothing) {
  install(kFileSource);
  const std::string program = comProgram();
  const std::string noMethod = comInfected(program, "NoMeth"),
                    tooLong = comInfected(program, "TooLong"),
                    outside = comInfected(program, "Outside"),
                    noRecord = comInfected(program, "NoRecord");
  tree.write("F/A.COM", noMethod);
  tree.write("F/B.COM", tooLong);
  tree.write("F/C.COM", outside);
  tree.write("F/D.COM", noRecord);
  check(scanCase("refused", {"C:\\F", "/CLEAN"}, 13,
                 start() + found("C:\\F\\A.COM", "Test.NoMethod") + lit(kNotRemoved) +
                     found("C:\\F\\B.COM", "Test.TooLong") + lit(kNotRemoved) +
                     found("C:\\F\\C.COM", "Test.SavedOutside") + lit(kNotRemoved) +
                     found("C:\\F\\D.COM", "Test.NoRecord") +
                     cleanedSummary("C:\\F\\*", 4, 0) + elapsed()));
  EXPECT_EQ(tree.read("F/A.COM"), noMethod);
  EXPECT_EQ(tree.read("F/B.COM"), tooLong);
  EXPECT_EQ(tree.read("F/C.COM"), outside);
  EXPECT_EQ(tree.read("F/D.COM"), noRecord);
}

// A diskette: the method 1 record (head 1, cylinder 0, sector 3) reads
// logical sector 2; the boot sector is then the original byte for byte,
// the infected one is kept beside the image, and a rescan is clean.
TEST_F(SvRemoval, DisketteBootSectorIsRestored) {
  std::map<std::string, std::string> env;
  std::string original;
  const std::string floppy = infectedDiskette(&env, &original);
  std::string infected = readSector(floppy, 0);
  check(scanCase("clean", {"A:", "/CLEAN"}, 13,
                 start() + disketteFound(kRemoved) +
                     areaSummary("A:", 0, 0, 0, areaCounts(0, 0, 1, 1), 1) + elapsed(),
                 env));
  EXPECT_EQ(readSector(floppy, 0), original);
  EXPECT_EQ(tree.read("fl.img.sector0.bak"), infected);
  check(scanCase("rescan", {"A:"}, 0,
                 start() + areaSummary("A:", 0, 0, 0, areaCounts(0, 0, 1, 0)) + elapsed(), env));
}

// An image without write permission is write-protected for every user,
// the superuser too: nothing is written and no sector copy is kept.
TEST_F(SvRemoval, ReadOnlyImageIsNeverWritten) {
  std::map<std::string, std::string> env;
  const std::string floppy = infectedDiskette(&env);
  const std::string infected = tree.read("fl.img");
  ASSERT_EQ(chmod(floppy.c_str(), 0444), 0);
  check(scanCase("clean", {"A:", "/CLEAN"}, 13,
                 start() + disketteFound(kNotRemoved) +
                     areaSummary("A:", 0, 0, 0, areaCounts(0, 0, 1, 1), 0) + elapsed(),
                 env));
  EXPECT_EQ(tree.read("fl.img"), infected);
  EXPECT_FALSE(tree.exists("fl.img.sector0.bak"));
}

// A hard disk: a record whose field at offset 14 is nonzero writes the
// master boot record; one with 0 writes the boot sector of the bootable
// partition it was found in (read from head 1, cylinder 0, sector 3).
TEST_F(SvRemoval, HardDiskAreasAreWrittenBackWhereFound) {
  tree.mkdir("c");
  std::string disk = tree.path("hd.img");
  makeHardDisk(disk);
  const std::string mbr = readSector(disk, 0), boot = readSector(disk, kPartitionStart);
  infectMasterBoot(disk);
  infectBoot(disk, kPartitionStart, "bootflop.bin", chs(0, 1, 3));
  auto env = hardDiskEnv(tree, disk);
  check(scanCase("clean", {"C:", "/CLEAN", "/BOOT"}, 13,
                 start() +
                     lit("Master boot record of disk C: \n\t Found the Specimen.BootMbr virus\n" +
                         kRemoved +
                         "Bootable partition according to master boot record of disk C: \n\t "
                         "Found the Specimen.BootFloppy virus\n" +
                         kRemoved) +
                     areaSummary("C:", 0, 0, 0, areaCounts(1, 1, 1, 1), 2) + elapsed(),
                 env));
  EXPECT_EQ(readSector(disk, 0), mbr);
  EXPECT_EQ(readSector(disk, kPartitionStart), boot);
  EXPECT_TRUE(tree.exists("hd.img.sector0.bak"));
  EXPECT_TRUE(tree.exists("hd.img.sector2048.bak"));
  check(scanCase("rescan", {"C:", "/BOOT"}, 0,
                 start() + areaSummary("C:", 0, 0, 0, areaCounts(1, 0, 1, 0)) + elapsed(), env));
}

// A master-boot-record record applied to an infected partition boot sector
// would overwrite the partition table: refused, nothing written.
TEST_F(SvRemoval, ARecordForAnotherKindOfAreaIsRefused) {
  tree.mkdir("c");
  std::string disk = tree.path("hd.img");
  makeHardDisk(disk);
  infectBoot(disk, kPartitionStart, "bootmbr.bin", chs(0, 0, 7));
  const std::string before = tree.read("hd.img");
  check(scanCase("refused", {"C:", "/CLEAN", "/BOOT"}, 13,
                 start() +
                     lit("Bootable partition according to master boot record of disk C: \n\t "
                         "Found the Specimen.BootMbr virus\n" +
                         kNotRemoved) +
                     areaSummary("C:", 0, 0, 0, areaCounts(1, 0, 1, 1), 0) + elapsed(),
                 hardDiskEnv(tree, disk)));
  EXPECT_EQ(tree.read("hd.img"), before);
  EXPECT_FALSE(tree.exists("hd.img.sector0.bak"));
  EXPECT_FALSE(tree.exists("hd.img.sector2048.bak"));
}

// System-area records that do not fit: method 0 (no disk access), a sector
// beyond the track, a kept sector without the 55h AAh end mark.
TEST_F(SvRemoval, AreaRecordsThatDoNotFitChangeNothing) {
  struct Row {
    const char* name;
    const char* record;
  };
  const Row rows[] = {
      {"method 0", "method=0 extraLength=3"},
      {"sector beyond the image", "method=1 extraLength=9999"},
      {"no end mark", "method=1 extraLength=2"},  // logical sector 1: reserved, empty
      {"byte offset outside the sector", "method=2 extraLength=600"},
  };
  tree.mkdir("a");
  tree.mkdir("c");
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string image = "fl" + std::to_string(++n) + ".img";
    std::string floppy = tree.path(image);
    makeDiskette(floppy);
    infectBoot(floppy, 0, "bootflop.bin", 2);
    const std::string before = tree.read(image);
    install(std::string("version 1.00\nvirus 40 \"Specimen.BootFloppy\"\n"
                        "  file 53 70 65 63 69 6D 65 6E 2E 42 6F 6F 74 46 6C 6F 70 70 79\n"
                        "  remove ") +
                row.record + "\n",
            "BIN" + std::to_string(n));
    auto env = fixedClock();
    env["VELTRA_DRIVES"] = "C={root}/c;A={root}/a,image=" + floppy;
    check(scanCase(row.name, {"A:", "/CLEAN"}, 13,
                   start() + disketteFound(kNotRemoved) +
                       areaSummary("A:", 0, 0, 0, areaCounts(0, 0, 1, 1), 0) + elapsed(),
                   env));
    EXPECT_EQ(tree.read(image), before);
    EXPECT_FALSE(tree.exists(image + ".sector0.bak"));
  }
}

// A virus without a removal record has no remover (9052); without
// clean.dat /CLEAN says so once (9051) and the scan goes on.
TEST_F(SvRemoval, MissingRemovalDataIsReported) {
  std::map<std::string, std::string> env;
  infectedDiskette(&env);
  const std::string before = tree.read("fl.img");
  install(
      "version 1.00\nvirus 40 \"Specimen.BootFloppy\"\n"
      "  file 53 70 65 63 69 6D 65 6E 2E 42 6F 6F 74 46 6C 6F 70 70 79\n");
  check(scanCase("no record", {"A:", "/CLEAN"}, 13,
                 start() + disketteFound("No remover currently available for this virus.\n") +
                     areaSummary("A:", 0, 0, 0, areaCounts(0, 0, 1, 1), 0) + elapsed(),
                 env));
  std::filesystem::remove(tree.path("BIN/clean.dat"));
  check(scanCase("no clean.dat", {"A:", "/CLEAN"}, 13,
                 start() +
                     lit("Removal data file CLEAN.DAT not found. Unable to remove viruses!\n") +
                     disketteFound("") +
                     areaSummary("A:", 0, 0, 0, areaCounts(0, 0, 1, 1), 0) + elapsed(),
                 env));
  EXPECT_EQ(tree.read("fl.img"), before);
}

// ------------------------------------------------------- what a repair keeps
// The repaired file keeps every extended attribute the process may set (its
// DOS attribute value byte for byte), its mode and both times to the
// nanosecond: the scan's read of it changes no time it gets back.
TEST_F(SvRemoval, ARepairKeepsTheFileAsTheSystemKnowsIt) {
  install(kFileSource);
  const std::string program = comProgram();
  tree.write("F/T.COM", comInfected(program, "TailMark"));
  const std::string path = tree.path("F/T.COM");
  auto attributes = support::setSampleAttributes(path, "0x27");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  for (auto& [name, value] : attributes) value = support::attributeOf(path, name);  // the ACL follows the mode
  const timespec times[2] = {{1200000001, 111111111}, {1300000003, 333333333}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  check(scanCase("repair", {"C:\\F", "/CLEAN"}, 13,
                 start() + found("C:\\F\\T.COM", "Test.ComTail") + lit(kRemoved) +
                     cleanedSummary("C:\\F\\*", 1, 1) + elapsed()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
  EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
  for (const auto& [name, value] : attributes) {
    EXPECT_EQ(support::attributeOf(path, name), value) << name;
  }
  EXPECT_EQ(tree.read("F/T.COM"), program);
}

// --------------------------------------------------- an interrupted repair
// A program of three 16 KiB pieces, so that a kill can fall between them.
std::string bigProgram() {
  std::string p(40000, '\x90');
  p.replace(0, 4, "\xB4\x4C\xCD\x21");
  return p;
}

size_t leftovers(const e2e::DriveTree& tree) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
    n += entry.path().filename().string().rfind(".veltra-rewrite.", 0) == 0 ? 1 : 0;
  }
  return n;
}

// Killed at a step of its repair, /CLEAN leaves a marked file beside the
// program (and with two names, the program half repaired).  The next run
// of either scanner reports it once, leaves the program as it was before
// the repair or as it finished, and removes the marked file, which it
// never scans as a program.
TEST_F(SvRemoval, AKilledRepairIsFinishedOrUndoneByTheNextRun) {
  install(kFileSource);
  const std::string program = bigProgram(), infected = comInfected(program, "TailMark");
  struct Row {
    const char* step;
    bool twoNames;
    bool scanNext;  // the older scanner meets it
    const char* report;
    bool finished;
  };
  const Row rows[] = {
      {"partial", true, false, " undone from its kept copy C:\\\\F\\\\", false},
      {"written", false, true, ": unfinished file C:\\\\F\\\\", false},
      {"finished", true, false, " had finished; its kept copy C:\\\\F\\\\", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    std::filesystem::remove_all(tree.path("F"));
    tree.write("F/T.COM", infected);
    if (row.twoNames) {
      ASSERT_EQ(link(tree.path("F/T.COM").c_str(), tree.path("F/U.COM").c_str()), 0);
    }
    e2e::Run killed;
    killed.args = {"C:\\F", "/CLEAN"};
    killed.env = fixedClock();
    killed.env["VELTRA_TEST_KILL_AT"] = row.step;
    e2e::Result r = e2e::runProgram(sv, killed, tree);
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);
    EXPECT_EQ(leftovers(tree), 1u);
    if (!row.twoNames) {
      EXPECT_EQ(tree.read("F/T.COM") == infected, true);  // one name: as it was until the rename
    }

    e2e::Run next;
    next.args = {"C:\\F"};
    if (row.scanNext) next.args.insert(next.args.end(), {"/NOEXPIRE", "/NOPAUSE"});
    next.env = fixedClock();
    r = e2e::runProgram(row.scanNext ? VELTRA_SCAN : sv, next, tree);
    EXPECT_TRUE(e2e::matches(std::string("re:[\\s\\S]*Interrupted rewrite of C:\\\\F\\\\T\\.COM") +
                                 row.report + "\\.veltra-rewrite\\.\\w{6}[^\n]*\n[\\s\\S]*",
                             r.err))
        << r.err;
    EXPECT_EQ(r.err.find("Interrupted"), r.err.rfind("Interrupted"));
    EXPECT_EQ(r.out.find("veltra-rewrite"), std::string::npos) << r.out;
    EXPECT_EQ(leftovers(tree), 0u);
    const std::string& now = row.finished ? program : infected;
    EXPECT_EQ(tree.read("F/T.COM") == now, true);
    if (row.twoNames) {
      EXPECT_EQ(tree.read("F/U.COM") == now, true);
    }
  }
}

}  // namespace
