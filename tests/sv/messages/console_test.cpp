// The console in a file or pipe: what a terminal finally shows, written a
// line at a time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sv/messages/console.h"
#include "sv/messages/messages.h"
#include "tests/sv/messages/fixture.h"

namespace sv {
namespace {

// Console output of steps in the final form; "|" in a step is a clearLine.
std::string finalOutput(const std::vector<std::string>& steps) {
  setConsoleForm(ConsoleForm::kFinal);
  ::testing::internal::CaptureStdout();
  for (const std::string& step : steps) {
    if (step == "|") {
      consoleClearLine();
    } else {
      consoleWrite(step.data(), step.size());
    }
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  consoleFlush();  // nothing held over into the next case
  return out;
}

TEST(ConsoleFinalForm, KeepsWhatATerminalFinallyShows) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string out;
  };
  const Case cases[] = {
      {"progress erased",
       {"|", "Scanning file C:\\A.COM ", "|", "Scanning file C:\\B.COM ", "|", "\nSummary\n"},
       "\nSummary\n"},
      {"progress before a line end stays",
       {"|", "Scanning file C:\\A.COM ", "\n\nEnd\n"},
       "Scanning file C:\\A.COM \n\nEnd\n"},
      {"a message's own blanks stay", {"|", "C:\\X.EXE ", "\n"}, "C:\\X.EXE \n"},
      {"carriage return overwrites", {"ABCDEF\rXY", "\n"}, "XYCDEF\n"},
      {"return alone erases nothing", {"Line\r", "\n"}, "Line\n"},
      {"tab and text after a cleared line", {"old", "|", "C:\\X\n\t Found\n"}, "C:\\X\n\t Found\n"},
      {"no line end: held", {"|", "Searching ..."}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(finalOutput(c.steps), c.out) << c.name;
}

TEST(ConsoleFinalForm, FlushWritesTheHeldStartOfALine) {
  setConsoleForm(ConsoleForm::kFinal);
  ::testing::internal::CaptureStdout();
  consoleWrite("Please press any key to continue...", 35);
  consoleFlush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Please press any key to continue...");
  // A line longer than the held line is written whole.
  std::string longLine(5000, 'x');
  EXPECT_EQ(finalOutput({"|", longLine, "\n"}), longLine + "\n");
}

// The display routine and the line primitives go through it: a scan's
// output in a pipe has no carriage return and no blank padding.
TEST(ConsoleFinalForm, LinePrimitivesAndMessages) {
  auto job = testing::outputJob();
  FileRecord file;
  std::snprintf(file.path, sizeof file.path, "C:\\X.COM");
  setConsoleForm(ConsoleForm::kFinal);
  ::testing::internal::CaptureStdout();
  showProgress(*job, &file);
  showProgress(*job, nullptr);
  clearLine(*job);
  showMessage(*job, 1021, {"C:\\Y.EXE"});
  carriageReturn(*job);
  newLine(*job);
  consoleFlush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "C:\\Y.EXE ok!\n");
}

}  // namespace
}  // namespace sv
