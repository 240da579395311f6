// The console in a file or pipe: what a terminal finally shows, written a
// line at a time (the host layer's final form, tested there).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sv/messages/console.h"
#include "sv/messages/messages.h"
#include "tests/sv/messages/fixture.h"

namespace sv {
namespace {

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
