// Hits of a search: which entries count, which are reported and in what
// form, the stop after an entry with bit 27, the reports of the special
// detectors and of changed validation data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scan/control/output.h"
#include "scan/scanning/scanning.h"
#include "scan/signatures/startup.h"
#include "tests/scan/control/child.h"

namespace scan {
namespace {

using sigflag::kFound;

// A pattern for entries the tests mark found by hand (length byte, pc).
const uint8_t kPattern[] = {2, 1, 1, 0x41};

// A list of (flags, name) entries, installed as the run's virus list.
struct List {
  std::vector<virus_sig> entries;
  explicit List(std::vector<std::pair<uint32_t, const char*>> rows) {
    for (auto& [flags, name] : rows) entries.push_back({flags, kPattern + 1, name});
    entries.push_back({});
    virus_list = entries.data();
    run_state().counters = Counters{};
    current_file() = FileScan{};
    options().pause = false;
  }
};

// Evaluates and reports in a child; its output, the counters and exit code.
struct Outcome {
  std::string out;
  int exitCode;
};
Outcome evaluateAndReport(List&) {
  auto r = scantest::runChild([] {
    evaluate_hits();
    report_hits();
    const Counters& c = counters();
    const FileScan& f = current_file();
    print("viruses=%ld files=%ld infected=%d warning=%d candidate=%d exit=%d\n", c.viruses,
          c.infectedFiles, f.infected, f.warning, f.removalCandidate, exit_code());
    std::fflush(stdout);
    std::_Exit(0);
  });
  return {r.out, r.exitCode};
}

TEST(ScanHits, VirusesCountOnceAndAreReportedInListOrder) {
  List list({{kFound | 0x81, "First [F]"}, {0x81, "Missed [M]"}, {kFound | 0x81, "Second [S]"}});
  EXPECT_EQ(evaluateAndReport(list).out,
            "  Found the First [F] Virus\n  Found the Second [S] Virus\n"
            "viruses=2 files=1 infected=1 warning=0 candidate=0 exit=1\n");
}

TEST(ScanHits, CompressorEntryWarnsWithoutCountOrExitCode) {
  List list({{kFound | sigflag::kCompressor | 0x102, "LZEXE 0.91 [LZ91]"}});
  EXPECT_EQ(evaluateAndReport(list).out,
            "  Warning, file compressed and/or encrypted with LZEXE 0.91 [LZ91].\n"
            "viruses=0 files=0 infected=0 warning=1 candidate=0 exit=0\n");
}

TEST(ScanHits, Bit27StopsTheReportButNotTheCount) {
  List list({{kFound | sigflag::kLastReported | 0x81, "Stop [S]"}, {kFound | 0x81, "After [A]"}});
  EXPECT_EQ(evaluateAndReport(list).out,
            "  Found the Stop [S] Virus\n"
            "viruses=2 files=1 infected=1 warning=0 candidate=0 exit=1\n");
}

TEST(ScanHits, SuppressedEntriesAreNeitherCountedNorReported) {
  // A main entry whose continuation was found too is suppressed, and so is
  // the continuation itself.
  List list({{kFound | 0x81, "Family [F]"},
             {kFound | sigflag::kContinuation | 0x81, "Family.B [FB]"},
             {kFound | 0x81, "Other [O]"}});
  EXPECT_EQ(evaluateAndReport(list).out,
            "  Found the Other [O] Virus\n"
            "viruses=1 files=1 infected=1 warning=0 candidate=0 exit=1\n");
}

TEST(ScanHits, RemovalBitMakesACandidate) {
  List list({{kFound | sigflag::kCleanTarget | 0x81, "Removable [R]"}});
  EXPECT_EQ(evaluateAndReport(list).out,
            "  Found the Removable [R] Virus\n"
            "viruses=1 files=1 infected=1 warning=0 candidate=1 exit=1\n");
}

TEST(ScanHits, DetectorHitCountsTheFileOnceUnlessItsEntryIsSuppressed) {
  List list({{0x81, "Casper [Casper]"}, {0x81 | sigflag::kContinuation, "Casper.B [CB]"}});
  auto r = scantest::runChild([] {
    report_detector_hit("V2P2");
    report_detector_hit("V2P6");
    report_detector_hit("Casper");  // its entry is a main entry: not suppressed
    virus_list[0].flags |= 0;
    virus_list[1].flags |= kFound;  // now Casper's continuation was found
    report_detector_hit("Casper");
    print("viruses=%ld files=%ld exit=%d\n", counters().viruses, counters().infectedFiles,
          exit_code());
    std::fflush(stdout);
    std::_Exit(0);
  });
  EXPECT_EQ(r.out,
            "  Found the V2P2 [V2P2] Virus\n  Found the V2P6 [V2P6] Virus\n"
            "  Found the Casper [Casper] Virus\nviruses=3 files=1 exit=1\n");
}

TEST(ScanHits, ModificationReportedOncePerFile) {
  List list({});
  auto r = scantest::runChild([] {
    options().details = true;
    report_modified("crc12");
    report_modification();
    report_modification();
    print("modified=%ld exit=%d\n", counters().modifiedFiles, exit_code());
    std::fflush(stdout);
    std::_Exit(0);
  });
  EXPECT_EQ(r.out,
            "  Bad crc12 found.\n"
            "  File has been modified.  A virus infection may have occurred.\n"
            "modified=1 exit=1\n");
}

}  // namespace
}  // namespace scan
