// Key waits of sv: a closed standard input reads as its end, a terminal
// shows no typed key and gets its mode back on every way out, and a
// termination request ends any wait with exit code 104.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);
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

// sv on a pseudo-terminal: standard input and output are its slave side.
class TerminalRun {
 public:
  explicit TerminalRun(const std::vector<std::string>& args) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    std::string slaveName = ptsname(master_);
    slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY);  // kept to read the mode
    std::vector<std::string> argv{VELTRA_SV};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    std::string drives = "C=" + tree_.root();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int tty = open(slaveName.c_str(), O_RDWR);  // the controlling terminal
      dup2(tty, 0);
      dup2(tty, 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(tree_.root().c_str()) != 0) _exit(126);
      setenv("VELTRA_DRIVES", drives.c_str(), 1);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool started() const { return pid_ > 0 && slave_ >= 0; }
  const std::string& out() const { return out_; }

  // Reads output until the count-th key prompt has appeared.
  bool waitForPrompt(int count) {
    auto until = Clock::now() + kDeadline;
    while (prompts() < count) {
      if (!readSome(until)) return false;
    }
    return true;
  }
  // true when the terminal is without echo and line editing.
  bool keyMode() const {
    termios mode{};
    return tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & (ECHO | ICANON)) == 0;
  }
  // Waits until the program has switched the terminal to key mode.
  bool waitForKeyMode() {
    auto until = Clock::now() + kDeadline;
    while (!keyMode()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void signal(int sig) { kill(pid_, sig); }
  // Reads the rest of the output and the exit code (-1 on time-out).  The
  // slave side stays open here, so the end is the program's exit.
  int finish() {
    auto until = Clock::now() + kDeadline;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (Clock::now() > until) return -1;
      readSome(Clock::now() + std::chrono::milliseconds(50));
    }
    ended_ = true;
    while (readSome(Clock::now() + std::chrono::milliseconds(50))) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  int prompts() const {
    int n = 0;
    for (size_t at = out_.find(kPrompt); at != std::string::npos; at = out_.find(kPrompt, at + 1))
      ++n;
    return n;
  }
  // false at the end of output (the program closed the terminal) or time-out.
  bool readSome(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    out_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  e2e::DriveTree tree_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string out_;
};

// Keys typed while sv waits are never echoed: the terminal stays in key
// mode for the whole wait, not only while a key is read.  Ended by keys or
// by a termination request, sv leaves the terminal as it found it.
TEST(SvKeys, TerminalWaitsShowNoKeyAndRestoreTheMode) {
  for (bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "terminated" : "keys");
    TerminalRun run({"/A"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForPrompt(1)) << run.out();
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
      ASSERT_TRUE(run.waitForPrompt(2)) << run.out();  // the usage screen's first page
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
