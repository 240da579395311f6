// sv start-up through the real program: usage, paging, break handling and
// the self-check of the program file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/harness.h"

namespace {

// A cleared line: what a terminal is sent (these runs show their output on one).
const std::string kClear = "\r" + std::string(79, ' ') + "\r";
const std::string kPrompt = "Please press any key to continue...";
const std::vector<std::string> kDataFiles = {"scan.dat", "names.dat", "clean.dat"};

e2e::Run makeRun(std::vector<std::string> args, std::string keys = "") {
  e2e::Run run;
  run.args = std::move(args);
  run.stdinText = std::move(keys);
  return run;
}

TEST(SvStart, NoArgumentsShowsUsageAndExits9) {
  e2e::DriveTree tree;
  e2e::check(VELTRA_SV,
             {"no arguments",
              {},
              "",
              9,
              "re:\nUsage: SCAN \\[object1\\] \\[object2\\.\\.\\.\\] \\[option1\\] "
              "\\[option2\\.\\.\\.\\]\n[\\s\\S]*",
              "Veltra SV version 2.00\n",
              {}},
             tree);
}

// The usage screen pauses itself: 23 lines, an empty line and the prompt;
// after the key two new lines, then the rest.  Piped input that ends answers
// the wait, so nothing hangs.
TEST(SvStart, UsageScreenPagesAfter23Lines) {
  e2e::DriveTree tree;
  for (const char* keys : {"x", ""}) {
    e2e::Result r = e2e::runProgram(VELTRA_SV, makeRun({"/?"}, keys), tree);
    EXPECT_EQ(r.exitCode, 9);
    size_t prompt = r.out.find(kPrompt);
    ASSERT_NE(prompt, std::string::npos) << r.out;
    std::string before = r.out.substr(0, prompt);
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 24) << before;
    EXPECT_TRUE(before.ends_with("\n\n")) << before;
    EXPECT_EQ(r.out.substr(prompt + kPrompt.size(), 3), "\n\n/") << r.out;
  }
}

// Until the data files are loaded Ctrl-C only beeps: the option error's key
// wait is interrupted, the key then comes, and the run goes on to the usage.
TEST(SvBreak, BeforeDataFilesOnlyBeeps) {
  e2e::DriveTree tree;
  e2e::Run run = makeRun({"/A"});
  run.signalAfter = kPrompt;
  run.signal = SIGINT;
  run.holdStdin = true;
  run.stdinAfterSignal = "x";
  e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree);
  EXPECT_TRUE(r.signalSent);
  EXPECT_EQ(r.exitCode, 9) << r.out;
  EXPECT_NE(r.out.find("A: invalid option"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Usage: SCAN"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("terminated"), std::string::npos) << r.out;
}

// The usage screen installs the terminate handler: a break while it waits
// for a key ends the run with 100 + the signal number.
TEST(SvBreak, DuringUsageKeyWaitTerminates) {
  struct Case {
    int signal;
    int exitCode;
  };
  for (Case c : {Case{SIGINT, 106}, Case{SIGQUIT, 110}, Case{SIGTERM, 104}}) {
    e2e::DriveTree tree;
    e2e::Run run = makeRun({"/?"});
    run.signalAfter = kPrompt;
    run.signal = c.signal;
    run.holdStdin = true;
    e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_TRUE(
        r.out.ends_with("/NOBREAK             Disable Ctrl-C / Ctrl-Brk during scanning\n\n" +
                        kPrompt + "\n\nSCAN terminated by user.\n"))
        << r.out;
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SvSelfCheck, IntactCopyPasses) {
  e2e::DriveTree tree;
  e2e::installCopy(tree, VELTRA_SV, "PROG", {});
  e2e::check(tree.path("PROG/sv"),
             {"intact copy, no data files",
              {"C:\\"},
              "",
              8,
              kClear + "Performing Self-Check" + kClear + kClear + "Loading data files." + kClear +
                  "Virus data file SCAN.DAT not found.\n",
              e2e::kAny,
              {},
              true},
             tree);
}

// One changed byte in a part of the file that is never loaded (the
// compiler's comment section) still fails the check.
TEST(SvSelfCheck, DamagedCopyFailsWith15) {
  e2e::DriveTree tree;
  std::string copy = e2e::installCopy(tree, VELTRA_SV, "PROG", kDataFiles);
  std::string bytes = readFile(copy);
  size_t at = bytes.find("GCC: (");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'g';
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
  e2e::check(
      copy,
      {"damaged copy",
       {"C:\\"},
       "",
       15,
       kClear + "Performing Self-Check" + kClear + kClear + "SELF-CHECK FAILED! EXITING...\n",
       e2e::kAny,
       {},
       true},
      tree);
  // A file cut before its check record fails too.
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 16);
  e2e::Result r = e2e::runProgram(copy, makeRun({"C:\\"}), tree);
  EXPECT_EQ(r.exitCode, 15);
}

}  // namespace
