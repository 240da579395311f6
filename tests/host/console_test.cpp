// Keys from piped input, beep, clocks and signal delivery.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "host/host.h"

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
  in.send("y\nZ");
  EXPECT_TRUE(host::keyAvailable());
  EXPECT_EQ(host::readKey(), 'y');
  EXPECT_EQ(host::readKey(), '\r');  // a line end reads as Enter
  EXPECT_EQ(host::readKey(), 'Z');
  in.closeWriter();
  EXPECT_TRUE(host::keyAvailable());  // a read will not wait at the end
  EXPECT_EQ(host::readKey(), '\r');
  EXPECT_EQ(host::readKey(), '\r');
}

TEST(Console, BeepIsSilentWhenStandardErrorIsNoTerminal) {
  testing::internal::CaptureStderr();
  host::beep(440, 100);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Console, ProcessClockAdvancesWithSleep) {
  uint64_t before = host::processClockMs();
  host::sleepMs(20);
  EXPECT_GE(host::processClockMs() - before, 20u);
  host::sleepMs(-5);  // nothing to wait for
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

void otherHandler(int) { lastSignal = -1; }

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
