// Exit codes, endings, fatal and internal errors, and breaks, each run in a
// child process since they end it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "host/host.h"
#include "scan/control/command_line.h"
#include "scan/control/flow.h"
#include "scan/control/output.h"
#include "scan/control/state.h"
#include "tests/scan/control/child.h"

namespace {

using scantest::runChild;

const std::string kClosingErr = std::string("\n\n") + scan::kBanner + "\n";
const std::string kClosingOut = "SCAN finds the viruses it knows; keep your copy current.\n";
const std::string kSorry = "\n\nSorry,";
const std::string kInternal = kSorry + "an impossible internal error occurred.\nThe error code is:";

// The runner of these children survives one that ends before it has read
// its keys (more than a pipe holds, so the writer is still writing).
TEST(ScanChildRunner, SurvivesAChildThatLeavesItsKeysUnread) {
  auto r = runChild([] { std::_Exit(3); }, std::string(1 << 20, 'y'));
  EXPECT_EQ(r.exitCode, 3);
}

TEST(ScanExitCode, MergeByPriority) {
  struct Case {
    std::vector<int> codes;  // merged in order; the last one ends the program
    int exitCode;
  };
  const Case cases[] = {
      {{0}, 0},    {{2}, 2},    {{1, 2}, 1}, {{1, 4}, 1}, {{3, 2}, 3}, {{3, 4}, 3},
      {{3, 1}, 1}, {{4, 2}, 4}, {{2, 4}, 4}, {{1, 3}, 1}, {{4, 3}, 3}, {{2, 0}, 2},
  };
  for (const Case& c : cases) {
    auto r = runChild([&] {
      for (size_t i = 0; i + 1 < c.codes.size(); ++i) scan::set_exit_code(c.codes[i]);
      scan::terminate(c.codes.back());
    });
    EXPECT_EQ(r.exitCode, c.exitCode) << c.codes.size() << " codes ending with " << c.codes.back();
    // The bell of a non-zero ending rings only on a terminal's standard
    // error: never in these files.
    EXPECT_EQ(r.err, kClosingErr);
    EXPECT_EQ(r.out, kClosingOut);
  }
}

TEST(ScanExitCode, BadCodeIsInternalError4214) {
  auto r = runChild([] { scan::set_exit_code(7); });
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, kInternal + " 4214\n" + kClosingOut);
}

TEST(ScanEnding, FatalAndInternalErrorsKeepAFoundVirus) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string out;
  };
  const Case cases[] = {
      {"fatal 208", [] { scan::fatal(scan::get_message(scan::kMsgNeedsFileName), "AF"); },
       kSorry + "the /AF option needs to be followed by a file name.\n"},
      {"out of memory", [] { scan::out_of_memory(); },
       kSorry + "I need more RAM memory.\n488K bytes should be enough.\n"},
      {"internal error 4474", [] { scan::internal_error(scan::kInternalBreakHandler); },
       kInternal + " 4474\n"},
      {"failed allocation while splitting",
       [] {
         scan::AllocationStage stage(scan::kInternalSplitPiece);
         scan::out_of_memory();
       },
       kInternal + " 5147\n"},
      {"internal error 2099, system code 5",
       [] { scan::internal_error(scan::kInternalKeyboard, 5L); }, kInternal + " 12099.51\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto alone = runChild(c.body);
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_EQ(alone.out, c.out + kClosingOut);
    auto afterVirus = runChild([&] {
      scan::set_exit_code(scan::kExitVirus);
      c.body();
    });
    EXPECT_EQ(afterVirus.exitCode, 1);
  }
}

TEST(ScanEnding, WarnReturns) {
  auto r = runChild([] {
    scan::warn(scan::get_message(scan::kMsgCannotScanDrive), 'D');
    scan::terminate(scan::kExitClean);
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kSorry + "I can't scan drive D:!\n" + kClosingOut);
}

// The pause inside terminate is answered with quit: the second terminate
// only merges its code; the closing text is not printed twice.
TEST(ScanEnding, TerminateIsNotReentered) {
  auto r = runChild(
      [] {
        scan::set_output_terminal(true);  // the screen pauses only there
        scan::set_pager(1);
        scan::terminate(scan::kExitError);
      },
      "q");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "\n");
  EXPECT_EQ(r.out, std::string(" More? ( H = Help ) ") + "\r" + std::string(64, ' ') + "\r");
}

// Sends a signal and waits until the handler has recorded it.
void raiseAndWait(int signal) {
  std::raise(signal);
  for (int i = 0; i < 500 && !scan::break_pending(); ++i) host::sleepMs(10);
}

TEST(ScanBreak, RecordedAndEndedByTheMainFlowWithCode4) {
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    auto r = runChild([signal] {
      scan::install_break_handler(false);
      raiseAndWait(signal);
      scan::poll_break();
    });
    EXPECT_EQ(r.exitCode, 4) << signal;
    EXPECT_EQ(r.out, kClosingOut);
  }
}

TEST(ScanBreak, IgnoredUnderNoBreakExceptTermination) {
  auto r = runChild([] {
    scan::install_break_handler(true);
    std::raise(SIGINT);
    std::raise(SIGQUIT);
    host::sleepMs(200);
    if (scan::break_pending()) std::_Exit(50);
    raiseAndWait(SIGTERM);
    scan::poll_break();
  });
  EXPECT_EQ(r.exitCode, 4);
}

TEST(ScanBreak, HandlerThatCannotBeInstalledIsInternalError4474) {
  auto r = runChild([] {
    // One descriptor left: the handler's pipe needs two.  They are freed
    // again before the process ends, for the sanitizers' reports.
    rlimit few{64, 64};
    setrlimit(RLIMIT_NOFILE, &few);
    static int first = open("/dev/null", O_RDONLY);
    static int last = first;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) last = fd;
    close(last);
    std::atexit([] {
      for (int fd = first; fd < last; ++fd) close(fd);
    });
    scan::install_break_handler(false);
  });
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.out, kInternal + " 4474\n" + kClosingOut);
}

// A break during a target's scan ends the run with 4 at the next check.
TEST(ScanBreak, DuringARunEndsWithCode4) {
  auto r = runChild([] {
    scan::RunState& run = scan::run_state();
    run.seams.scanTarget = [](const char*) {
      raiseAndWait(SIGINT);
      return scan::TargetKind::kFile;
    };
    static char program[] = "scan";
    static char noExpire[] = "/NOEXPIRE";
    static char target[] = "C:\\X.COM";
    char* argv[] = {program, noExpire, target, nullptr};
    scan::run_scan(3, argv);
  });
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, "Scanning for known viruses.\n" + kClosingOut);
}

}  // namespace
