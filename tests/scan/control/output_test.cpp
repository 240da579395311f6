// report_printf: the file line before the first report text about a file,
// and the fatal message when the report cannot be written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scan/control/output.h"
#include "scan/control/state.h"
#include "tests/scan/control/child.h"

namespace {

using scantest::runChild;

TEST(ScanReport, FileLineBeforeTheFirstTextAboutAFile) {
  std::string path = "/tmp/scan_output_test_" + std::to_string(getpid()) + ".txt";
  auto r = runChild([&] {
    scan::RunState& run = scan::run_state();
    // A real report file lets the test compare it with the screen output, which never gets the
    // file line.
    run.report = std::fopen(path.c_str(), "w");
    scan::report_printf("before\n");
    // The 9 is the full length of "C:\\GAMES\\"; the "Scanning" line is written to the report just
    // before the next text and only once, not again before "again".
    scan::set_report_file("C:\\GAMES\\", 9, "X.COM");
    scan::report_printf(scan::get_message(scan::kMsgFoundNamed), "V2P2", "V2P2");
    scan::report_printf("again\n");
    // After the file is cleared, later texts get no file line.
    scan::clear_report_file();
    scan::report_printf("after\n");
    std::fclose(run.report);
    std::exit(0);
  });
  EXPECT_EQ(r.out, "before\n  Found the V2P2 [V2P2] Virus\nagain\nafter\n");
  FILE* report = std::fopen(path.c_str(), "r");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(scantest::slurp(report),
            "before\nScanning C:\\GAMES\\X.COM\n  Found the V2P2 [V2P2] Virus\nagain\nafter\n");
  std::remove(path.c_str());
}

TEST(ScanReport, WriteErrorIsFatal390) {
  auto r = runChild([] {
    scan::RunState& run = scan::run_state();
    // Every write to /dev/full fails, and report_printf treats that as fatal: exit code 2 and a
    // message that names reportName.
    run.report = std::fopen("/dev/full", "w");
    run.reportName = "C:\\R.TXT";
    scan::report_printf("line\n");
  });
  EXPECT_EQ(r.exitCode, 2);
  // The line still reaches the screen before the fatal message, and only the text before "SCAN
  // finds" is compared.
  EXPECT_EQ(
      r.out.substr(0, r.out.find("SCAN finds")),
      "line\n\n\nSorry,I can't write to the file C:\\R.TXT.\nDisk full or write protected?\n");
}

}  // namespace
