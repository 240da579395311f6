// Ctrl-C during a long walk: the current file finishes, the object gets no
// summary, the report holds what was found so far, and the exit code is
// 106; with /NOBREAK the key only beeps and the scan completes.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

using namespace svscan;

constexpr int kCleanFiles = 15000;

// A specimen first, then many clean programs.
void longTree(const e2e::DriveTree& tree) {
  plant(tree, "appender.com", "A.COM");
  const std::string clean = specimenBytes("clean.com");
  for (int i = 0; i < kCleanFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%05d.COM", i);
    tree.write(name, clean);
  }
}

e2e::Run breakRun() {
  e2e::Run run;
  run.args = {"C:\\", "/REPORT", "{root}/R.TXT"};
  run.signalAfter = "Found the Specimen.Appender virus";
  run.signal = SIGINT;
  run.env = fixedClock();
  return run;
}

TEST(SvScanBreak, CtrlCStopsAfterTheCurrentFile) {
  e2e::DriveTree tree;
  longTree(tree);
  e2e::Result r = e2e::runProgram(VELTRA_SV, breakRun(), tree);
  ASSERT_TRUE(r.signalSent);
  EXPECT_EQ(r.exitCode, 106);
  // The specimen being scanned when the key came was finished and reported.
  EXPECT_NE(r.out.find("C:\\A.COM\n\t Found the Specimen.Appender virus\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Summary report"), std::string::npos) << "the stopped object has no summary";
  const std::string end = "\n\nSCAN terminated by user.\n";
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
  // The walk stopped early, at a file boundary: the time, then the end.
  EXPECT_TRUE(e2e::matches(
      "re:" + start() + found("C:\\A.COM", "Specimen.Appender") + elapsed() + lit(end), r.out))
      << r.out;
  EXPECT_EQ(r.out.find("F14999.COM"), std::string::npos);
  // The report file is complete up to the stop: header, the virus, the
  // time of the stopped scan.
  std::string report = tree.read("R.TXT");
  EXPECT_TRUE(e2e::matches("re:\n\n\n[^\n]*version 2\\.00[^\n]*\n" + DATE + "\n\n\n" +
                               lit("C:\\A.COM\n\t Found the Specimen.Appender virus\n") +
                               lit("Time: ") + TIME + lit(" sec.\n"),
                           report))
      << report;
}

TEST(SvScanBreak, NoBreakOnlyBeeps) {
  e2e::DriveTree tree;
  longTree(tree);
  e2e::Run run = breakRun();
  run.args.push_back("/NOBREAK");
  e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree);
  ASSERT_TRUE(r.signalSent);
  EXPECT_EQ(r.exitCode, 13);
  EXPECT_EQ(r.out.find("SCAN terminated by user."), std::string::npos);
  // Every file analysed (the report file too), every program scanned.
  EXPECT_TRUE(e2e::matches("re:" + start() + found("C:\\A.COM", "Specimen.Appender") +
                               summary("C:\\*", kCleanFiles + 2, kCleanFiles + 1, 1) + elapsed(),
                           r.out))
      << r.out;
}

}  // namespace
