// Keys from piped input, beep, clocks and signal delivery.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/support/console_sink.h"

namespace {

// Standard input replaced by a pipe for the life of the object.
class PipedStdin {
 public:
  PipedStdin() {
    saved_ = dup(STDIN_FILENO);
    EXPECT_EQ(pipe(fds_), 0);
    dup2(fds_[0], STDIN_FILENO);
    close(fds_[0]);
  }
  ~PipedStdin() {
    closeWriter();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  void send(const std::string& text) {
    EXPECT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int saved_ = -1;
  int fds_[2] = {-1, -1};
};

TEST(Keys, PipedInputGivesOneByteAtATimeAndEnterAtItsEnd) {
  PipedStdin in;
  EXPECT_FALSE(host::keyAvailable());
  in.send("yZ\n");
  EXPECT_TRUE(host::keyAvailable());
  EXPECT_EQ(host::readKey(), 'y');
  EXPECT_EQ(host::readKey(), 'Z');
  // The line end of Z's line is passed over: no key waits.
  EXPECT_FALSE(host::keyAvailable());
  in.send("\n");
  EXPECT_TRUE(host::keyAvailable());
  EXPECT_EQ(host::readKey(), '\r');  // an empty line reads as Enter
  in.closeWriter();
  EXPECT_TRUE(host::keyAvailable());  // a read will not wait at the end
  bool ended = false;
  EXPECT_EQ(host::readKey(&ended), '\r');
  EXPECT_TRUE(ended);
  EXPECT_EQ(host::readKey(), '\r');
}

// One line is one answer: the CR, LF or CR LF ending a key's line belongs
// to it; only an empty line is Enter.
TEST(Keys, PipedInputIsALineToAKey) {
  struct Row {
    const char* input;
    std::vector<int> keys;  // then the end of input
  };
  const Row rows[] = {
      {"n\nn\nn\n", {'n', 'n', 'n'}},
      {"n\r\nn\r\n", {'n', 'n'}},
      {"n\rn\r", {'n', 'n'}},
      {"\n\n", {'\r', '\r'}},
      {"\r\n\r\n", {'\r', '\r'}},
      {"n\n\ny\n", {'n', '\r', 'y'}},
      {"xy\n", {'x', 'y'}},
      {"\x1b[B\n", {0x1B, '[', 'B'}},
  };
  for (const Row& row : rows) {
    PipedStdin in;
    in.send(row.input);
    in.closeWriter();
    std::vector<int> keys;
    bool ended = false;
    for (int key = host::readKey(&ended); !ended; key = host::readKey(&ended)) keys.push_back(key);
    EXPECT_EQ(keys, row.keys) << row.input;
  }
}

TEST(Keys, TerminalGivesSingleKeysWithoutEchoAndIsPutBack) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  int saved = dup(STDIN_FILENO);
  dup2(slave, STDIN_FILENO);
  termios before{};
  ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);

  // Keys typed while the key is awaited: no Enter needed, nothing echoed.
  std::thread typist([master] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(master, "a\r", 2), 2);
  });
  int first = host::readKey();
  int second = host::readKey();
  typist.join();
  EXPECT_EQ(first, 'a');
  EXPECT_EQ(second, '\r');
  pollfd echo{master, POLLIN, 0};
  EXPECT_EQ(poll(&echo, 1, 50), 0) << "the key was echoed";

  termios after{};
  ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(slave);
  close(master);
}

// Output written as a terminal finally shows it; "|" in a step clears the line.
std::string finalOutput(const std::vector<std::string>& steps) {
  support::ConsoleSink out;
  for (const std::string& step : steps) {
    if (step == "|") {
      host::clearFinalLine();
    } else {
      host::writeFinal(step.data(), step.size());
    }
  }
  std::string text = out.take();
  host::clearFinalLine();  // nothing held over into the next case
  return text;
}

TEST(FinalOutput, KeepsWhatATerminalFinallyShows) {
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

TEST(FinalOutput, FlushWritesTheHeldStartOfALine) {
  support::ConsoleSink out;
  host::writeFinal("Please press any key to continue...", 35);
  host::flushFinal();
  EXPECT_EQ(out.take(), "Please press any key to continue...");
  // A line longer than the held line is written whole.
  std::string longLine(5000, 'x');
  EXPECT_EQ(finalOutput({"|", longLine, "\n"}), longLine + "\n");
}

TEST(Console, BeepIsSilentWhenStandardErrorIsNoTerminal) {
  support::ConsoleSink err(STDERR_FILENO);
  host::beep(440, 100);
  EXPECT_EQ(err.take(), "");
}

TEST(Console, ProcessClockAdvancesWithSleep) {
  uint64_t before = host::processClockMs();
  host::sleepMs(20);
  EXPECT_GE(host::processClockMs() - before, 20u);
  host::sleepMs(-5);  // nothing to wait for
}

TEST(Console, FixedClockStandsStillUntilFreed) {
  host::setFixedClock(1797175924);
  uint64_t before = host::processClockMs();
  host::sleepMs(20);
  EXPECT_EQ(host::wallClock(), 1797175924);
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(host::processClockMs(), 0u);
  host::setFixedClock(-1);
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(std::abs(host::wallClock() - now), 1);
  EXPECT_GT(host::processClockMs(), 0u);
}

std::atomic<int> lastSignal{0};
std::atomic<int> calls{0};
std::atomic<int> running{0};
std::atomic<int> mostAtOnce{0};
std::atomic<bool> onMainThread{false};
std::thread::id mainThread;

void mainHandler(int sig) {
  int now = ++running;
  if (now > mostAtOnce) mostAtOnce = now;
  if (std::this_thread::get_id() == mainThread) onMainThread = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  lastSignal = sig;
  --running;
  ++calls;
}

void otherHandler(int) {
  lastSignal = -1;
}

// Waits (bounded) until the handler has been called `count` times.
bool waitForCalls(int count) {
  for (int i = 0; i < 500 && calls < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return calls >= count;
}

TEST(Signals, ReachTheMainThreadsHandlerUnderTheProgramsNumbers) {
  mainThread = std::this_thread::get_id();
  host::installSignalHandler(mainHandler);
  // Another thread's handler is recorded but receives nothing.
  std::thread([] { host::installSignalHandler(otherHandler); }).join();
  struct Row {
    int system, program;
  } rows[] = {{SIGINT, host::kSigIntr},
              {SIGQUIT, host::kSigBreak},
              {SIGTERM, host::kSigTerm},
              {SIGHUP, host::kSigTerm},  // the terminal went away
              {SIGABRT, host::kSigAbort}};
  int expected = 0;
  for (const Row& row : rows) {
    raise(row.system);
    ASSERT_TRUE(waitForCalls(++expected)) << row.system;
    EXPECT_EQ(lastSignal, row.program);
  }
  EXPECT_FALSE(onMainThread);

  // Several at once: one handler call at a time, none lost.
  for (int i = 0; i < 3; ++i) raise(SIGINT);
  ASSERT_TRUE(waitForCalls(expected + 3));
  EXPECT_EQ(mostAtOnce, 1);

  // After blockSignals nothing is delivered and the process lives on.
  host::blockSignals();
  raise(SIGTERM);
  raise(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls, expected + 3);
}

}  // namespace
