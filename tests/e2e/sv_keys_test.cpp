// Key waits of sv: a closed standard input reads as its end, a piped line
// is one key, a terminal shows no typed key and gets its mode back on every
// way out, and a termination request ends any wait with exit code 104.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const std::string kPrompt = "Please press any key to continue...";
const std::string kTerminated = "\n\nSCAN terminated by user.\n";

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// With descriptor 0 closed every wait (the usage screen's pages, the wait
// after an option error) reads the end of input (Enter), so the runs end by
// themselves.
TEST(SvKeys, ClosedInputReadsAsItsEnd) {
  e2e::DriveTree tree;
  const std::vector<std::string> lines[] = {{"/?"}, {"/A"}};
  for (const auto& args : lines) {
    SCOPED_TRACE(args[0]);
    e2e::Run run;
    run.args = args;
    run.closedStdin = true;
    run.timeoutMs = 20000;
    e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree);
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.out.find(kPrompt), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 9);
  }
}

// A piped line is one key: the line end after "a" belongs to it, so the
// second wait (the usage screen's first page) waits for the next line,
// which never comes here: the run is still waiting when it is stopped.
TEST(SvKeys, APipedLineIsOneKey) {
  e2e::DriveTree tree;
  e2e::Run run;
  run.args = {"/A"};
  run.stdinText = "a\n";
  run.holdStdin = true;
  run.timeoutMs = 5000;
  e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree);
  EXPECT_TRUE(r.timedOut);
  EXPECT_NE(r.out.find("scanning\n\n" + kPrompt), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("/PAUSE"), std::string::npos) << r.out;
}

// A termination request (or the terminal going away) during the key wait
// after an option error, while the input stays open and silent.
TEST(SvKeys, TerminationEndsTheWaitAfterAnOptionError) {
  e2e::DriveTree tree;
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    e2e::Run run;
    run.args = {"/typo"};
    run.holdStdin = true;
    run.signalAfter = kPrompt;
    run.signal = sig;
    run.timeoutMs = 20000;
    e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree);
    ASSERT_TRUE(r.signalSent);
    EXPECT_EQ(r.exitCode, 104);
    EXPECT_TRUE(endsWith(r.out, kTerminated)) << r.out;
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
  }
}

// Keys typed while sv waits are never echoed: the terminal stays in key
// mode for the whole wait, not only while a key is read.  Ended by keys or
// by a termination request, sv leaves the terminal as it found it.
TEST(SvKeys, TerminalWaitsShowNoKeyAndRestoreTheMode) {
  for (bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "terminated" : "keys");
    e2e::DriveTree tree;
    e2e::TerminalRun run(VELTRA_SV, {"/A"}, tree);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitFor(kPrompt)) << run.out();
    ASSERT_TRUE(run.waitForKeyMode());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // more than one poll
    EXPECT_TRUE(run.keyMode()) << "the terminal left key mode during the wait";
    int code = 0;
    if (terminate) {
      run.signal(SIGTERM);
      code = run.finish();
      EXPECT_EQ(code, 104);
    } else {
      run.type("~");  // ends the option error's wait
      ASSERT_TRUE(run.waitFor(kPrompt, 2)) << run.out();  // the usage screen's first page
      ASSERT_TRUE(run.waitForKeyMode());
      run.type("~");
      code = run.finish();
      EXPECT_EQ(code, 9);
    }
    EXPECT_EQ(run.out().find('~'), std::string::npos) << run.out();
    EXPECT_FALSE(run.keyMode()) << "the terminal was left without echo";
  }
}

}  // namespace
