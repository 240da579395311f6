// Keys, beep, sleep and the process clock.
//
// A terminal on standard input is read one key at a time without echo and
// without waiting for Enter (Enter reads as '\r'); other input is read one
// byte at a time, a line end '\n' reading as '\r'.  The end of input reads
// as '\r', so an unattended run never waits.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "host/host.h"

namespace host {
namespace {

const auto kProcessStart = std::chrono::steady_clock::now();

// The terminal settings to put back, also when the process ends while a key
// is awaited (a break handler may end it from another thread).
struct Terminal {
  std::mutex mutex;
  std::atomic<bool> raw{false};
  termios saved{};
};

Terminal& terminal() {
  // Never destroyed: a break handler may end the process while another
  // thread still calls the layer.
  static Terminal& t = *new Terminal;
  return t;
}

void restoreTerminal() {
  Terminal& t = terminal();
  if (t.raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &t.saved);
    t.raw = false;
  }
}

// Switches the terminal to single keys without echo; false when it is not a
// terminal.
bool enterRaw() {
  static std::once_flag registered;
  Terminal& t = terminal();
  termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return false;
  std::call_once(registered, [] { atexit(restoreTerminal); });
  t.saved = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) return false;
  t.raw = true;
  return true;
}

int readByte() {
  unsigned char c = 0;
  ssize_t n;
  do {
    n = read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? c : -1;
}

bool pollInput() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int n = poll(&p, 1, 0);
  return n != 0;  // readable, at its end, or broken: a read will not wait
}

}  // namespace

bool keyAvailable() {
  if (!isatty(STDIN_FILENO)) return pollInput();
  std::lock_guard<std::mutex> lock(terminal().mutex);
  bool raw = enterRaw();
  bool ready = pollInput();
  if (raw) restoreTerminal();
  return ready;
}

int readKey(bool* ended) {
  int c = -1;
  if (!isatty(STDIN_FILENO)) {
    c = readByte();
  } else {
    std::lock_guard<std::mutex> lock(terminal().mutex);
    bool raw = enterRaw();
    c = readByte();
    if (raw) restoreTerminal();
  }
  if (ended != nullptr) *ended = c < 0;
  return c < 0 || (c == '\n' && !isatty(STDIN_FILENO)) ? '\r' : c;
}

void beep(int, int) {
  if (isatty(STDERR_FILENO)) {
    ssize_t n = write(STDERR_FILENO, "\a", 1);
    (void)n;
  }
}

bool outputIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  return terminal;
}

void sleepMs(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t processClockMs() {
  auto elapsed = std::chrono::steady_clock::now() - kProcessStart;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace host
