// Validation codes through the real sv: codes appended to programs (/AV,
// /CV, /RV), codes in a validation file (/AF, /CF, /RF), and the restore of
// changed or infected programs with /CLEAN.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

using namespace svscan;

const std::string kOpenMarker = ">>>Vlt1sv<<<";
const std::string kCloseMarker = ">>>Vlt2sv<<<";

// A clean COM program of the given size: the clean specimen and filler.
std::string program(size_t size) {
  std::string bytes = specimenBytes("clean.com");
  for (size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>('A' + i % 23);
  return bytes;
}

// The appending specimen's body put on a program the way an appending
// virus does: a near jump to the body over the first three bytes, filler
// and then the body at the end.
std::string infect(std::string bytes, size_t filler) {
  const std::string appender = specimenBytes("appender.com");
  const std::string body = appender.substr(3 + specimenBytes("clean.com").size());
  bytes += std::string(filler, '\x90');
  size_t jump = bytes.size() - 3;
  bytes[0] = '\xE9';
  bytes[1] = static_cast<char>(jump & 0xFF);
  bytes[2] = static_cast<char>(jump >> 8);
  return bytes + body;
}

std::string summaryWith(const std::string& object, int analysed, int scanned, int infected,
                        int modified, int cleaned = -1, int errors = 0) {
  std::string s = summary(object, analysed, scanned, infected);
  s.resize(s.size() - 1);  // the closing empty line comes after the extra counters
  s += counter("\tModified: ..............  ", modified);
  if (cleaned >= 0) s += counter("\tCleaned: ...............  ", cleaned);
  if (errors != 0) s += counter("Non-critical Error(s):            ", errors);
  return s + "\n";
}

std::string modified(const std::string& path) {
  return lit(path + " has been modified!\n");
}

const std::string kRestored = lit("The file was restored successfully.\n");
const std::string kNotRestored = lit("The file could not be restored.\n");
const std::string kValidationDates =
    lit("Validation file created: ") + DATE + "\n" + lit("Validation file last updated: ") + DATE + "\n";

e2e::Result run(const e2e::DriveTree& tree, std::vector<std::string> args,
                std::map<std::string, std::string> env = {}, bool unprivileged = false) {
  e2e::Run r;
  r.args = std::move(args);
  r.env = fixedClock();
  for (auto& [key, value] : env) r.env[key] = value;
  r.unprivileged = unprivileged;
  return e2e::runProgram(VELTRA_SV, r, tree);
}

std::string dosPath(const std::string& relative) {
  std::string path = "C:\\" + relative;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A program of the given size given its code by /AV: its validated bytes.
std::string withCode(const e2e::DriveTree& tree, const std::string& relative, size_t size) {
  tree.write(relative, program(size));
  run(tree, {dosPath(relative), "/AV"});
  return tree.read(relative);
}

// New first bytes and an appended part: the change a restore undoes.
std::string newHeadAndEnd(std::string bytes, size_t appended) {
  bytes.replace(0, 3, "\xE9\x10\x20");
  return bytes + std::string(appended, 'V');
}

TEST(SvValidation, AddCheckAndAChangedByte) {
  e2e::DriveTree tree;
  const std::string original = program(1000);
  tree.write("PROG.COM", original);
  e2e::check(VELTRA_SV,
             scanCase("add", {"C:\\PROG.COM", "/AV"}, 0,
                      start() + summaryWith("C:\\PROG.COM", 1, 1, 0, 0) + elapsed()),
             tree);
  const std::string validated = tree.read("PROG.COM");
  ASSERT_EQ(validated.size(), 1098u);
  EXPECT_EQ(validated.substr(0, 1000), original);
  EXPECT_EQ(validated.substr(1000, 12), kOpenMarker);
  EXPECT_EQ(validated.substr(1086, 12), kCloseMarker);
  EXPECT_EQ(validated.substr(1012 + 4, 4), std::string("\xE8\x03\0\0", 4));  // recordedSize
  EXPECT_EQ(validated.substr(1012 + 8, 32), original.substr(0, 32));         // head bytes
  EXPECT_EQ(validated.substr(1012 + 41, 32), original.substr(968, 32));      // tail bytes
  EXPECT_EQ(validated.substr(1012 + 40, 1) + validated.substr(1012 + 73, 1), "  ");

  e2e::check(VELTRA_SV,
             scanCase("check", {"C:\\PROG.COM", "/CV"}, 0,
                      start() + summaryWith("C:\\PROG.COM", 1, 1, 0, 0) + elapsed()),
             tree);
  // A second /AV adds nothing.
  run(tree, {"C:\\PROG.COM", "/AV"});
  EXPECT_EQ(tree.read("PROG.COM"), validated);

  std::string changed = validated;
  changed[500] ^= 1;
  tree.write("PROG.COM", changed);
  e2e::check(VELTRA_SV,
             scanCase("one byte", {"C:\\PROG.COM", "/CV"}, 18,
                      start() + modified("C:\\PROG.COM") +
                          summaryWith("C:\\PROG.COM", 1, 1, 0, 1) + elapsed()),
             tree);
  // A restore cannot undo a change in the middle: nothing is written.
  e2e::check(VELTRA_SV,
             scanCase("one byte, clean", {"C:\\PROG.COM", "/CV", "/CLEAN"}, 18,
                      start() + modified("C:\\PROG.COM") +
                          summaryWith("C:\\PROG.COM", 1, 1, 0, 1, 0) + elapsed()),
             tree);
  EXPECT_EQ(tree.read("PROG.COM"), changed);
}

TEST(SvValidation, OnlyProgramsGetCodesAndExcludedFilesNone) {
  e2e::DriveTree tree;
  tree.write("PROG.COM", program(300));
  tree.write("SKIP.COM", program(300));
  tree.write("TEXT.TXT", "plain text, no program\r\n");
  tree.write("EXCL.LST", "C:\\SKIP.COM\r\n");
  run(tree, {"C:\\*.*", "/AV", "/EXCLUDE", "C:\\EXCL.LST"});
  EXPECT_EQ(tree.read("PROG.COM").size(), 398u);
  EXPECT_EQ(tree.read("SKIP.COM"), program(300));
  EXPECT_EQ(tree.read("TEXT.TXT"), "plain text, no program\r\n");
}

TEST(SvValidation, AWriteProtectedDriveIsOnlyChecked) {
  e2e::DriveTree tree;
  tree.write("PROG.COM", program(300));
  e2e::check(VELTRA_SV,
             scanCase("ro", {"C:\\PROG.COM", "/AV"}, 0,
                      start() + lit("Disk is write protected. Only scanning will be performed.\n") +
                          summaryWith("C:\\PROG.COM", 1, 1, 0, 0) + elapsed(),
                      {{"VELTRA_DRIVES", "C={root},ro"}}),
             tree);
  EXPECT_EQ(tree.read("PROG.COM"), program(300));
}

// An append of more than 414 bytes pushes the trailer out of the last 512
// bytes: the file has no code any more, and /AV gives it a second one.
TEST(SvValidation, ALongAppendHidesTheTrailer) {
  e2e::DriveTree tree;
  const std::string grown = withCode(tree, "PROG.COM", 1000) + std::string(415, '\x90');
  tree.write("PROG.COM", grown);
  e2e::check(VELTRA_SV,
             scanCase("no code", {"C:\\PROG.COM", "/CV"}, 0,
                      start() + summaryWith("C:\\PROG.COM", 1, 1, 0, 0) + elapsed()),
             tree);
  run(tree, {"C:\\PROG.COM", "/AV"});
  const std::string twice = tree.read("PROG.COM");
  ASSERT_EQ(twice.size(), grown.size() + 98);
  EXPECT_EQ(twice.substr(0, grown.size()), grown);
  EXPECT_EQ(twice.substr(grown.size(), 12), kOpenMarker);

  // A short append keeps the trailer in sight: the size tells the change.
  tree.write("SHORT.COM", withCode(tree, "SHORT.COM", 1000) + "xyz");
  e2e::check(VELTRA_SV,
             scanCase("short append", {"C:\\SHORT.COM", "/CV"}, 18,
                      start() + modified("C:\\SHORT.COM") + lit("  File size has changed.\n") +
                          summaryWith("C:\\SHORT.COM", 1, 1, 0, 1) + elapsed()),
             tree);
}

TEST(SvValidation, CleanRestoresTheValidatedOriginal) {
  e2e::DriveTree tree;
  const std::string validated = withCode(tree, "PROG.COM", 1000);
  std::string changed = newHeadAndEnd(validated, 200);
  tree.write("PROG.COM", changed);
  e2e::check(VELTRA_SV,
             scanCase("restore", {"C:\\PROG.COM", "/CV", "/CLEAN"}, 18,
                      start() + modified("C:\\PROG.COM") + kRestored +
                          summaryWith("C:\\PROG.COM", 1, 0, 0, 1, 0) + elapsed()),
             tree);
  EXPECT_EQ(tree.read("PROG.COM"), validated);

  // The same change plus one byte in the middle: the CRC with the stored
  // head and tail does not match, and nothing is written.
  changed[600] ^= 1;
  tree.write("PROG.COM", changed);
  EXPECT_EQ(run(tree, {"C:\\PROG.COM", "/CV", "/CLEAN"}).exitCode, 18);
  EXPECT_EQ(tree.read("PROG.COM"), changed);
}

TEST(SvValidation, CleanRestoresAnInfectedProgram) {
  e2e::DriveTree tree;
  const std::string validated = withCode(tree, "PROG.COM", 1000);
  tree.write("PROG.COM", infect(validated, 20));
  e2e::check(VELTRA_SV,
             scanCase("virus", {"C:\\PROG.COM", "/CV", "/CLEAN"}, 13,
                      start() + found("C:\\PROG.COM", "Specimen.Appender") + kRestored +
                          summaryWith("C:\\PROG.COM", 1, 1, 1, 0, 1) + elapsed()),
             tree);
  EXPECT_EQ(tree.read("PROG.COM"), validated);
  // Without a code to restore from there is no remover.
  tree.write("BARE.COM", infect(program(1000), 20));
  e2e::check(VELTRA_SV,
             scanCase("no code", {"C:\\BARE.COM", "/CV", "/CLEAN"}, 13,
                      start() + found("C:\\BARE.COM", "Specimen.Appender") +
                          lit("No remover currently available for this virus.\n") +
                          summaryWith("C:\\BARE.COM", 1, 1, 1, 0, 0) + elapsed()),
             tree);
}

TEST(SvValidation, RemoveOnlyIntactCodes) {
  e2e::DriveTree tree;
  const std::string original = program(600);
  tree.write("A.COM", original);
  tree.write("B.COM", original);
  run(tree, {"C:\\*.COM", "/AV"});
  std::string changed = tree.read("B.COM");
  changed[100] ^= 1;
  tree.write("B.COM", changed);
  // Markers 73 bytes apart: a damaged trailer, never touched.
  std::string damaged = original + kOpenMarker + std::string(73, '\0') + kCloseMarker;
  tree.write("C.COM", damaged);
  e2e::check(VELTRA_SV,
             scanCase("remove", {"C:\\*.COM", "/RV"}, 18,
                      start() + modified("C:\\B.COM") +
                          lit("C:\\C.COM\n\tDamaged validation code, Validation operation not "
                              "performed.\n") +
                          summaryWith("C:\\*.COM", 3, 3, 0, 1) + elapsed()),
             tree);
  EXPECT_EQ(tree.read("A.COM"), original);
  EXPECT_EQ(tree.read("B.COM"), changed);
  EXPECT_EQ(tree.read("C.COM"), damaged);
}

// The key is the file's canonical path: a relative object, a "C:/" form
// and a Linux path of one file meet the same record; a moved file has none.
TEST(SvValidation, ValidationFileKeysByPath) {
  e2e::DriveTree tree;
  tree.write("PROG.COM", program(1000));
  tree.write("OTHER.COM", program(700));
  tree.mkdir("DIR");
  e2e::check(VELTRA_SV,
             scanCase("store", {"PROG.COM", "OTHER.COM", "/AF", "VAL.DAT"}, 0,
                      start() + kValidationDates + summaryWith("C:\\PROG.COM", 1, 1, 0, 0) +
                          summaryWith("C:\\OTHER.COM", 1, 1, 0, 0) + elapsed()),
             tree);
  EXPECT_EQ(tree.read("PROG.COM"), program(1000));  // the file itself is not changed
  e2e::check(VELTRA_SV,
             scanCase("check", {"C:/PROG.COM", "/CF", "C:\\VAL.DAT"}, 0,
                      start() + kValidationDates + summaryWith("C:\\PROG.COM", 1, 1, 0, 0) +
                          elapsed()),
             tree);
  std::string changed = program(1000);
  changed[999] ^= 1;
  tree.write("PROG.COM", changed);
  e2e::check(VELTRA_SV,
             scanCase("changed", {"{root}/PROG.COM", "/CF", "VAL.DAT"}, 18,
                      start() + kValidationDates + modified("C:\\PROG.COM") +
                          summaryWith("C:\\PROG.COM", 1, 1, 0, 1) + elapsed()),
             tree);
  // Moved, the file is not found; removed from the file, it is not checked.
  std::filesystem::rename(tree.path("OTHER.COM"), tree.path("DIR/OTHER.COM"));
  tree.write("DIR/OTHER.COM", program(600));
  EXPECT_EQ(run(tree, {"C:\\DIR\\OTHER.COM", "/CF", "VAL.DAT"}).exitCode, 0);
  tree.write("OTHER.COM", program(700));
  EXPECT_EQ(run(tree, {"C:\\OTHER.COM", "/RF", "VAL.DAT"}).exitCode, 0);
  tree.write("OTHER.COM", program(600));
  e2e::Result r = run(tree, {"C:\\OTHER.COM", "/CF", "VAL.DAT"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // A missing validation file for /CF is refused before the scan.
  r = run(tree, {"C:\\OTHER.COM", "/CF", "NONE.DAT"});
  EXPECT_EQ(r.exitCode, 9);
  EXPECT_NE(r.out.find("File not found."), std::string::npos) << r.out;
}

// A validation file whose check fails is refused and kept as it is: /AF
// never starts it afresh over the codes it holds.
TEST(SvValidation, ADamagedValidationFileIsKept) {
  e2e::DriveTree tree;
  tree.write("PROG.COM", program(1000));
  run(tree, {"C:\\PROG.COM", "/AF", "VAL.DAT"});
  std::string file = tree.read("VAL.DAT");
  file[file.size() - 1] ^= 1;
  tree.write("VAL.DAT", file);
  for (const char* option : {"/AF", "/CF"}) {
    e2e::Result r = run(tree, {"C:\\PROG.COM", option, "VAL.DAT"});
    EXPECT_EQ(r.exitCode, 9) << option;
    EXPECT_NE(r.out.find("Data file has been damaged"), std::string::npos) << r.out;
    EXPECT_EQ(tree.read("VAL.DAT"), file) << option;
  }
}

// With /CF there is no trailer: the restore CRC stops at the recorded size,
// so the appended body is cut off.
TEST(SvValidation, ValidationFileRestoresAnInfectedProgram) {
  e2e::DriveTree tree;
  const std::string original = program(1000);
  tree.write("PROG.COM", original);
  run(tree, {"C:\\PROG.COM", "/AF", "VAL.DAT"});
  tree.write("PROG.COM", infect(original, 30));
  e2e::check(VELTRA_SV,
             scanCase("virus", {"C:\\PROG.COM", "/CF", "VAL.DAT", "/CLEAN"}, 13,
                      start() + kValidationDates + found("C:\\PROG.COM", "Specimen.Appender") +
                          kRestored + summaryWith("C:\\PROG.COM", 1, 1, 1, 0, 1) + elapsed()),
             tree);
  EXPECT_EQ(tree.read("PROG.COM"), original);
  // A code removed by /RF is no longer restored from.
  run(tree, {"C:\\PROG.COM", "/RF", "VAL.DAT"});
  const std::string infected = infect(original, 30);
  tree.write("PROG.COM", infected);
  e2e::check(VELTRA_SV,
             scanCase("removed", {"C:\\PROG.COM", "/CF", "VAL.DAT", "/CLEAN"}, 13,
                      start() + kValidationDates + found("C:\\PROG.COM", "Specimen.Appender") +
                          lit("No remover currently available for this virus.\n") +
                          summaryWith("C:\\PROG.COM", 1, 1, 1, 0, 0) + elapsed()),
             tree);
  EXPECT_EQ(tree.read("PROG.COM"), infected);
}

// A stored record is outside input: counts above 32, or head or tail bytes
// reaching past the recorded size, make it damaged, and nothing is written.
TEST(SvValidation, ADamagedStoredRecordIsNeverUsed) {
  struct Damage {
    size_t at;  // offset in the record
    std::string bytes;
  };
  const Damage damages[] = {
      {40, "\x21"},                        // headCount 33
      {73, "\x21"},                        // tailCount 33
      {4, std::string("\x10\0\0\0", 4)},  // recordedSize 16, tail of 32 before offset 0
  };
  for (const Damage& damage : damages) {
    e2e::DriveTree tree;
    std::string bytes = newHeadAndEnd(withCode(tree, "PROG.COM", 1000), 0);
    bytes.replace(1012 + damage.at, damage.bytes.size(), damage.bytes);
    tree.write("PROG.COM", bytes);
    e2e::check(VELTRA_SV,
               scanCase("damaged at " + std::to_string(damage.at),
                        {"C:\\PROG.COM", "/CV", "/CLEAN"}, 0,
                        start() +
                            lit("C:\\PROG.COM\n\tDamaged validation code, Validation operation "
                                "not performed.\n") +
                            summaryWith("C:\\PROG.COM", 1, 0, 0, 0, 0) + elapsed()),
               tree);
    EXPECT_EQ(tree.read("PROG.COM"), bytes);
  }
}

// The same for a record in the validation file (its tree CRC made right).
TEST(SvValidation, ADamagedRecordInTheValidationFile) {
  e2e::DriveTree tree;
  const std::string original = program(1000);
  tree.write("PROG.COM", original);
  run(tree, {"C:\\PROG.COM", "/AF", "VAL.DAT"});
  std::string file = tree.read("VAL.DAT");
  ASSERT_EQ(file.size(), 28u + 15 + 74);
  file[28 + 15 + 40] = 33;  // headCount
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 12; i < file.size(); ++i) {
    crc ^= static_cast<uint8_t>(file[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  for (int i = 0; i < 4; ++i) file[8 + i] = static_cast<char>(crc >> (8 * i));
  tree.write("VAL.DAT", file);
  const std::string infected = infect(original, 30);
  tree.write("PROG.COM", infected);
  e2e::check(VELTRA_SV,
             scanCase("damaged", {"C:\\PROG.COM", "/CF", "VAL.DAT", "/CLEAN"}, 13,
                      start() + kValidationDates + found("C:\\PROG.COM", "Specimen.Appender") +
                          lit("C:\\PROG.COM\n\tDamaged validation code, Validation operation "
                              "not performed.\n") +
                          lit("No remover currently available for this virus.\n") +
                          summaryWith("C:\\PROG.COM", 1, 1, 1, 0, 0) + elapsed()),
             tree);
  EXPECT_EQ(tree.read("PROG.COM"), infected);
}

// A program of the given size as a sparse file: its bytes at the start,
// then a hole.  False where the file system keeps no holes (the caller
// skips: such a file would take its whole size on the disk).
bool sparseProgram(const e2e::DriveTree& tree, const std::string& relative, uint64_t size) {
  tree.write(relative, program(1000));
  const std::string path = tree.path(relative);
  struct stat st {};
  return truncate(path.c_str(), static_cast<off_t>(size)) == 0 && stat(path.c_str(), &st) == 0 &&
         static_cast<uint64_t>(st.st_blocks) * 512 < (1u << 20);
}

uint64_t sizeOf(const e2e::DriveTree& tree, const std::string& relative) {
  return std::filesystem::file_size(tree.path(relative));
}

// /CV finds the program's code intact.
void checkIntact(const e2e::DriveTree& tree, const std::string& dosPath) {
  e2e::check(VELTRA_SV,
             scanCase("intact", {dosPath, "/CV"}, 0,
                      start() + summaryWith(dosPath, 1, 1, 0, 0) + elapsed()),
             tree);
}

// Past 2 GiB a code is found again where it was appended: a second /AV adds
// none, /RV removes it, and a change is reported.
TEST(SvValidation, ProgramsOfMoreThan2GiB) {
  constexpr uint64_t kSize = (2ull << 30) + 5000;
  e2e::DriveTree tree;
  if (!sparseProgram(tree, "BIG.COM", kSize)) GTEST_SKIP() << "no sparse files here";
  EXPECT_EQ(run(tree, {"C:\\BIG.COM", "/AV"}).exitCode, 0);
  ASSERT_EQ(sizeOf(tree, "BIG.COM"), kSize + 98);
  EXPECT_EQ(run(tree, {"C:\\BIG.COM", "/AV"}).exitCode, 0);
  EXPECT_EQ(sizeOf(tree, "BIG.COM"), kSize + 98);
  checkIntact(tree, "C:\\BIG.COM");
  EXPECT_EQ(run(tree, {"C:\\BIG.COM", "/RV"}).exitCode, 0);
  EXPECT_EQ(sizeOf(tree, "BIG.COM"), kSize);
  EXPECT_EQ(run(tree, {"C:\\BIG.COM", "/AV"}).exitCode, 0);
  {
    std::fstream file(tree.path("BIG.COM"), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(500);
    file.put('!');
  }
  e2e::check(VELTRA_SV,
             scanCase("changed", {"C:\\BIG.COM", "/CV"}, 18,
                      start() + modified("C:\\BIG.COM") +
                          summaryWith("C:\\BIG.COM", 1, 1, 0, 1) + elapsed()),
             tree);
}

// The record holds sizes in 32 bits: a file of 4 GiB or more is reported as
// too large for a code (a non-critical error) and left as it is; one just
// below gets its code and keeps it past the limit.
TEST(SvValidation, FilesOf4GiBAndMoreAreTooLargeForACode) {
  constexpr uint64_t kLarge = (4ull << 30) + 5000, kBelow = (4ull << 30) - 50;
  e2e::DriveTree tree;
  if (!sparseProgram(tree, "BIG.COM", kLarge) || !sparseProgram(tree, "EDGE.COM", kBelow)) {
    GTEST_SKIP() << "no sparse files here";
  }
  const std::string tooLarge =
      lit("C:\\BIG.COM is 4 GB or larger: too large for a validation code.\n");
  e2e::check(VELTRA_SV,
             scanCase("add", {"C:\\BIG.COM", "/AV"}, 0,
                      start() + tooLarge + summaryWith("C:\\BIG.COM", 1, 1, 0, 0, -1, 1) +
                          elapsed()),
             tree);
  EXPECT_EQ(sizeOf(tree, "BIG.COM"), kLarge);
  e2e::check(VELTRA_SV,
             scanCase("file", {"C:\\BIG.COM", "/AF", "VAL.DAT"}, 0,
                      start() + kValidationDates + tooLarge +
                          summaryWith("C:\\BIG.COM", 1, 1, 0, 0, -1, 1) + elapsed()),
             tree);

  EXPECT_EQ(run(tree, {"C:\\EDGE.COM", "/AV"}).exitCode, 0);
  ASSERT_EQ(sizeOf(tree, "EDGE.COM"), kBelow + 98);
  checkIntact(tree, "C:\\EDGE.COM");
}

// A restore that cannot write is tried once: the file is reported once,
// the failed restore is a non-critical error, and the file stays as it is.
TEST(SvValidation, ARestoreThatCannotWriteRunsOnce) {
  e2e::DriveTree tree;
  const std::string changed = newHeadAndEnd(withCode(tree, "DIR/PROG.COM", 1000), 0);
  tree.write("DIR/PROG.COM", changed);
  const std::string expected = start() + modified("C:\\DIR\\PROG.COM") + kNotRestored +
                               summaryWith("C:\\DIR\\PROG.COM", 1, 0, 0, 1, 0, 1) + elapsed();
  e2e::check(VELTRA_SV,
             scanCase("write-protected", {"C:\\DIR\\PROG.COM", "/CV", "/CLEAN"}, 18,
                      start() +
                          lit("Disk is write protected. Only scanning will be performed.\n") +
                          modified("C:\\DIR\\PROG.COM") +
                          summaryWith("C:\\DIR\\PROG.COM", 1, 0, 0, 1, 0) + elapsed(),
                      {{"VELTRA_DRIVES", "C={root},ro"}}),
             tree);
  EXPECT_EQ(tree.read("DIR/PROG.COM"), changed);
  // A directory the user may not write: no copy can be made, so nothing
  // is changed (a change in place could be left half done).
  const std::string infected = infect(withCode(tree, "DIR/VIR.COM", 1000), 20);
  tree.write("DIR/VIR.COM", infected);
  ASSERT_EQ(chmod(tree.path("DIR").c_str(), 0555), 0);
  checkUnprivileged(scanCase("read-only directory", {"C:\\DIR\\PROG.COM", "/CV", "/CLEAN"}, 18,
                             expected),
                    tree);
  // An infected program: the remover is there, the write is not.
  checkUnprivileged(scanCase("infected", {"C:\\DIR\\VIR.COM", "/CV", "/CLEAN"}, 13,
                             start() + found("C:\\DIR\\VIR.COM", "Specimen.Appender") +
                                 kNotRestored +
                                 summaryWith("C:\\DIR\\VIR.COM", 1, 1, 1, 0, 0, 1) + elapsed()),
                    tree);
  chmod(tree.path("DIR").c_str(), 0755);
  EXPECT_EQ(tree.read("DIR/PROG.COM"), changed);
  EXPECT_EQ(tree.read("DIR/VIR.COM"), infected);
}

// The restored file replaces the old one with its owner, mode bits,
// extended attributes and exact times; a file with two names keeps both.
TEST(SvValidation, ARestoreKeepsTheFileAsTheSystemKnowsIt) {
  e2e::DriveTree tree;
  const std::string validated = withCode(tree, "PROG.COM", 1000);
  const std::string changed = newHeadAndEnd(validated, 100);
  tree.write("PROG.COM", changed);
  const std::string path = tree.path("PROG.COM");
  ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
  ASSERT_EQ(setxattr(path.c_str(), "user.origin", "disk 7\0", 7, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
  }
  const timespec times[2] = {{1000000000, 123456789}, {1000000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  EXPECT_EQ(run(tree, {"C:\\PROG.COM", "/CV", "/CLEAN"}).exitCode, 18);
  EXPECT_EQ(tree.read("PROG.COM"), validated);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  char value[16] = {};
  EXPECT_EQ(getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1), 4);
  EXPECT_STREQ(value, "0x22");
  EXPECT_EQ(getxattr(path.c_str(), "user.origin", value, sizeof value - 1), 7);
  EXPECT_EQ(std::string(value, 7), std::string("disk 7\0", 7));
  for (const auto& entry : std::filesystem::directory_iterator(tree.path("")))
    EXPECT_EQ(entry.path().filename().string().rfind(".veltra-rewrite", 0), std::string::npos);

  // Two names of one file: it is repaired in place, and both see it.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  tree.write("PROG.COM", changed);
  ASSERT_EQ(link(path.c_str(), tree.path("LINKED.BIN").c_str()), 0);
  EXPECT_EQ(run(tree, {"C:\\PROG.COM", "/CV", "/CLEAN"}).exitCode, 18);
  EXPECT_EQ(tree.read("PROG.COM"), validated);
  EXPECT_EQ(tree.read("LINKED.BIN"), validated);
}

// A run killed part way, in its scan (a restore the test hook stops) or
// while it writes the validation file back, leaves the file as it was; the
// next run reports what the killed one left once, finishes its own work and
// stores its codes.
TEST(SvValidation, AKilledRunLeavesTheValidationFileAsItWas) {
  struct Row {
    const char* step;
    std::vector<std::string> args;
    std::string left;  // the file the killed run was writing
  };
  const std::vector<std::string> all = {"C:\\F", "/AF", "C:\\VAL.DAT", "/CV", "/CLEAN"};
  const Row rows[] = {{"marked", all, "C:\\\\F\\\\B\\.COM: unfinished file C:\\\\F\\\\"},
                      {"written", {"C:\\F\\A.COM", "/AF", "C:\\VAL.DAT"},
                       "C:\\\\VAL\\.DAT: unfinished file C:\\\\"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    e2e::DriveTree tree;
    tree.write("OLD.COM", program(1000));
    run(tree, {"C:\\OLD.COM", "/AF", "VAL.DAT"});
    const std::string before = tree.read("VAL.DAT");
    tree.write("F/A.COM", program(700));
    const std::string changed = newHeadAndEnd(withCode(tree, "F/B.COM", 1000), 0);
    tree.write("F/B.COM", changed);
    e2e::Result r = run(tree, row.args, {{"VELTRA_TEST_KILL_AT", row.step}});
    EXPECT_EQ(r.exitCode, 128 + SIGKILL) << r.out;
    EXPECT_EQ(tree.read("VAL.DAT"), before);
    EXPECT_EQ(tree.read("F/B.COM"), changed);

    r = run(tree, all);
    EXPECT_EQ(r.exitCode, 18) << r.out;
    EXPECT_TRUE(e2e::matches("re:[\\s\\S]*Interrupted rewrite of " + row.left +
                                 "\\.veltra-rewrite\\.\\w{6} removed; the file is as it "
                                 "was\\.\n[\\s\\S]*",
                             r.err))
        << r.err;
    EXPECT_EQ(r.err.find("Interrupted"), r.err.rfind("Interrupted"));
    EXPECT_NE(tree.read("F/B.COM"), changed);  // restored this time
    for (const char* file : {"C:\\OLD.COM", "C:\\F\\A.COM"}) {
      r = run(tree, {file, "/CF", "C:\\VAL.DAT"});
      EXPECT_EQ(r.exitCode, 0) << r.out;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
      EXPECT_EQ(entry.path().filename().string().rfind(".veltra-rewrite", 0), std::string::npos);
    }
  }
}

// Two runs updating one validation file: the second waits a bounded time
// for the first, then says the file is in use (a non-critical error) and
// scans without it; the file is left as it was.
TEST(SvValidation, ASecondWriterOfTheValidationFileIsTurnedAway) {
  e2e::DriveTree tree;
  tree.write("PROG.COM", program(1000));
  run(tree, {"C:\\PROG.COM", "/AF", "VAL.DAT"});
  const std::string before = tree.read("VAL.DAT");
  tree.write("NEW.COM", program(700));
  int held = open(tree.path("VAL.DAT").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  e2e::check(VELTRA_SV,
             scanCase("in use", {"C:\\NEW.COM", "/AF", "VAL.DAT"}, 0,
                      start() +
                          lit("Validation file C:\\VAL.DAT is in use by another run; it was left "
                              "unchanged.\n") +
                          summaryWith("C:\\NEW.COM", 1, 1, 0, 0, -1, 1) + elapsed()),
             tree);
  close(held);
  EXPECT_EQ(tree.read("VAL.DAT"), before);
  EXPECT_EQ(run(tree, {"C:\\NEW.COM", "/AF", "VAL.DAT"}).exitCode, 0);
  EXPECT_GT(tree.read("VAL.DAT").size(), before.size());
}

}  // namespace
