// The main flow's pieces: usage text edits, the staleness age, the /AD
// drive loop and the summaries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "scan/control/flow.h"
#include "scan/control/output.h"
#include "scan/control/state.h"
#include "scan/messages/msgfile_format.h"
#include "tests/scan/control/child.h"

namespace {

using scantest::runChild;

// A message file with the given texts (no key, so each byte is enciphered here).
std::string writeMessages(const std::vector<std::pair<int, std::string>>& texts) {
  // The head is the marker line, an empty language line and the 1Ah byte that ends the filler; the
  // records follow it with nothing in between.
  std::string bytes = std::string(scan::kMessageFileMarker) + "\n\n\x1a";
  for (const auto& [number, text] : texts) {
    std::string enciphered = text;
    scan::cipherMessageText(reinterpret_cast<uint8_t*>(enciphered.data()), enciphered.size());
    // Each record head is four bytes, the number and then the length, each low byte first; the
    // length is the plain text's size, which the in-place cipher does not change.
    bytes += static_cast<char>(number & 0xFF);
    bytes += static_cast<char>(number >> 8);
    bytes += static_cast<char>(text.size() & 0xFF);
    bytes += static_cast<char>(text.size() >> 8);
    bytes += enciphered;
  }
  // The process id in the name keeps test processes that run at the same time from sharing one
  // message file.
  std::string path = "/tmp/scan_flow_test_" + std::to_string(getpid()) + ".msg";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// Usage lines 619 to 622 replaced, printed twice (the edits are made once).
std::string usageTwice(uint32_t objectClassMask) {
  // Each replacement tests one edit: 619 has two drive letters to drop, 620 has one, 621 starts
  // with a blank-padded SCAN, and 622 ends at its last option with no blank after it.
  std::string path = writeMessages({{619, "Example: SCAN A: B: /SUB /NOPAUSE\n"},
                                    {620, "Example: SCAN A:\n"},
                                    {621, "   SCAN    SCAN /X /Y\n"},
                                    {622, "cut /SUB /D /CHKHI\n"}});
  // The lambda ends with std::exit(0), and what both usage printings wrote comes back in r.out for
  // counting.
  auto r = runChild([&] {
    scan::options().pause = false;
    scan::load_messages(path.c_str());
    // The mask is set after the texts are loaded, so the edits that print_usage_text makes depend
    // on it; kClassBootSector keeps the drive-letter examples, as the second half of the test
    // shows.
    scan::run_state().objectClassMask = objectClassMask;
    scan::print_usage_text();
    scan::print_usage_text();
    std::exit(0);
  });
  // The file is removed only after runChild has returned, because load_messages reads it inside
  // the lambda.
  std::remove(path.c_str());
  return r.out;
}

// Each search restarts one byte after the last match, so overlapping matches count too; for
// example, "aa" is found twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ScanUsage, EditsHideOptionsAndDriveLettersOnce) {
  std::string plain = usageTwice(0);
  EXPECT_EQ(count(plain, "Example: SCAN /SUB /NOPAUSE\n"), 2u);
  EXPECT_EQ(count(plain, "Example: SCAN A:\n"), 0u);  // one slash or none: not shown
  // Only the first SCAN, together with its three leading blanks, is replaced by a name of the same
  // width, so everything after it stays in its column.
  EXPECT_EQ(count(plain, "ZEPSCAN    SCAN /X /Y\n"), 2u);
  // Cut at the last entry, which has no blank after it: the line end goes too.
  EXPECT_EQ(count(plain, "cut /SUB /D \n"), 2u);
  // This line is not one of the replaced texts, so the program name and the option list come from
  // the built-in usage text.
  EXPECT_EQ(count(plain, "Usage:    ZEPSCAN d1: ... d26: /A /ADx"), 2u);
  // find is a substring search, so "/M" alone rules out every option that begins with /M; the
  // longer entries also name the option in the failure message.
  for (const char* hidden : {"/M", "/NOMEM", "/CHKHI", "/MAINT", "/MANY"}) {
    EXPECT_EQ(plain.find(hidden), std::string::npos) << hidden;
  }
  std::string bootAreas = usageTwice(scan::kClassBootSector);
  EXPECT_EQ(count(bootAreas, "Example: SCAN A: B: /SUB /NOPAUSE\n"), 2u);
  EXPECT_EQ(count(bootAreas, "Example: SCAN A:\n"), 2u);
}

TEST(ScanStaleness, AgeInMonthsFromTheBuildDate) {
  struct Case {
    int year, month, day, age;
  };
  // The age is the number of months from the build month, plus one once the day passes the build
  // day: the first and second cases are the same month a day apart (0 and 1), and six months later
  // gives 6 on the same day and 7 a day after.
  const Case cases[] = {
      {1994, 4, 17, 0},  {1994, 4, 18, 1}, {1994, 10, 17, 6},
      {1994, 10, 18, 7}, {1994, 11, 1, 7}, {2026, 12, 13, 392},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan::signature_age(c.year, c.month, c.day), c.age) << c.year << "-" << c.month;
  }
}

// The /AD loop: which drives reach the target scan.
std::string allDrives(const char* option) {
  auto r = runChild([option] {
    // N is the only drive marked net, so /ADN should reach N alone and /ADL the other three; every
    // letter maps to /tmp because the target scan is replaced.
    setenv("VELTRA_DRIVES", "C=/tmp;D=/tmp;N=/tmp,net;Z=/tmp", 1);
    // The map is reloaded after setenv so that this run uses these four drives.
    host::reloadDriveMap();
    scan::RunState& run = scan::run_state();
    // The seam stands in for the real scan: it prints the target in brackets and sets 1 directory
    // and 2 files, which the per-drive summary then reports.
    run.seams.scanTarget = [](const char* target) {
      std::printf("[%s]", target);
      scan::counters().directories = 1;
      scan::counters().filesSeen = 2;
      return scan::TargetKind::kFile;
    };
    // The arguments are static char arrays because argv needs modifiable char*, which string
    // literals cannot give; the option is copied into a 16-byte buffer.
    static char program[] = "scan";
    static char noExpire[] = "/NOEXPIRE";
    static char noPause[] = "/NOPAUSE";
    static char drives[16];
    std::snprintf(drives, sizeof drives, "%s", option);
    char* argv[] = {program, noExpire, noPause, drives, nullptr};
    // argc 4 counts the program and the three options; the nullptr closes argv as C requires.
    scan::run_scan(4, argv);
  });
  EXPECT_EQ(r.exitCode, 0);
  // Only the text from the first bracket up to the final summary is returned, which leaves out the
  // banner; if either mark is missing, the whole output is returned so the comparison fails and
  // shows it.
  size_t start = r.out.find('[');
  size_t end = r.out.find(" No viruses found.\n");
  return start == std::string::npos || end == std::string::npos ? r.out
                                                                : r.out.substr(start, end - start);
}

TEST(ScanAllDrives, ByKindFromCUpToZ) {
  const std::string summary = "Disk %: contains 1 directories and 2 files.\n";
  auto disk = [&](char letter) {
    std::string line = summary;
    // Index 5 is the '%' after "Disk ", so the letter 'C' gives "Disk C: contains 1 directories
    // and 2 files.\n".
    line[5] = letter;
    return "[" + std::string(1, letter) + ":]\n" + line;
  };
  // Drives come in letter order, and the extra newline at the end comes before the cut-off final
  // summary.
  EXPECT_EQ(allDrives("/ADL"), disk('C') + disk('D') + disk('Z') + "\n");
  EXPECT_EQ(allDrives("/ADN"), disk('N') + "\n");
  EXPECT_EQ(allDrives("/AD"), disk('C') + disk('D') + disk('N') + disk('Z') + "\n");
}

TEST(ScanSummary, FinalSummaryByCounts) {
  struct Case {
    long infected, viruses, modified;
    bool added, removed;
    std::string out;
  };
  // A nonzero infected count chooses the wording; otherwise the virus count does: 0 and 2 give " 2
  // viruses found.", while 1 file with 3 viruses gives "containing viruses". The modified-file
  // line appears only when that count is nonzero, and each validation line only when its flag is
  // set, in that order.
  const Case cases[] = {
      {0, 0, 0, false, false, " No viruses found.\n"},
      {0, 1, 0, false, false, " 1 virus found.\n"},
      {0, 2, 1, false, false, " 2 viruses found.\n Found 1 modified file.\n"},
      {1, 1, 2, true, true,
       " Found 1 file containing a virus.\n Found 2 modified files.\n Validation data added.\n"},
      {1, 3, 0, false, true, " Found 1 file containing viruses.\n Validation data removed.\n"},
      {4, 5, 0, false, false, " Found 4 files containing viruses.\n"},
  };
  for (const Case& c : cases) {
    auto r = runChild([&] {
      scan::options().pause = false;
      scan::Counters& n = scan::counters();
      n.infectedFiles = c.infected;
      n.viruses = c.viruses;
      n.modifiedFiles = c.modified;
      n.validationAdded = c.added;
      n.validationRemoved = c.removed;
      scan::final_summary();
      std::exit(0);
    });
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(ScanSummary, PerTargetSummaries) {
  auto r = runChild([] {
    scan::options().pause = false;
    scan::Counters& n = scan::counters();
    n.directories = 3;
    n.filesSeen = 7;
    // The drive summary starts with a blank line and upper-cases the letter, so "c:" gives "Disk
    // C:".
    scan::target_summary("c:", scan::TargetKind::kDrive);
    scan::target_summary("c:", scan::TargetKind::kDrive);  // counters were reset
    n.filesSeen = 2;
    // Only line breaks stand between the first summary and the directory one, so neither the
    // second drive call nor this call without subdirectories prints a summary line.
    scan::target_summary("d:\\GAMES", scan::TargetKind::kDirectory);
    n.filesSeen = 2;
    // With subdirectories on, the directory summary is printed with its path upper-cased and
    // counts files only, with no directories.
    scan::options().subdirectories = true;
    scan::target_summary("d:\\GAMES", scan::TargetKind::kDirectory);
    std::exit(0);
  });
  EXPECT_EQ(r.out,
            "\nDisk C: contains 3 directories and 7 files.\n\n\nDirectory D:\\GAMES contains 2 "
            "files.\n");
}

}  // namespace
