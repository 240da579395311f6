// Both programs and a standard output whose reader has gone: writes fail,
// the run goes on, and the exit code is the program's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

TEST(ClosedPipe, NeverEndsAProgram) {
  struct Row {
    const char* name;
    std::string exe;
    std::vector<std::string> args;
    int exitCode;
  };
  const Row rows[] = {
      {"sv usage screen", VELTRA_SV, {"/?"}, 9},
      {"scan finds a virus", VELTRA_SCAN, {"C:\\", "/NOEXPIRE"}, 1},
  };
  for (const Row& row : rows) {
    e2e::DriveTree tree;
    tree.write("EICAR.COM", svscan::eicar());
    e2e::Run run;
    run.args = row.args;
    run.brokenStdout = true;
    e2e::Result r = e2e::runProgram(row.exe, run, tree);
    EXPECT_FALSE(r.timedOut) << row.name;
    EXPECT_EQ(r.exitCode, row.exitCode) << row.name;
  }
}

}  // namespace
