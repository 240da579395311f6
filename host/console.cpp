// Standard streams, keys, beep, sleep and the process clock.
//
// A terminal on standard input is read one key at a time without echo and
// without waiting for Enter (Enter reads as '\r'); other input is read one
// byte at a time, a line end '\n' reading as '\r', and the line end after a
// key passed over (one line, one answer).  The end of input reads as '\r',
// so an unattended run never waits.  A key wait (KeyWait) keeps the terminal
// without echo throughout, not only while a key is read.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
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
  int waits = 0;  // KeyWait objects alive; the mode stays raw while any is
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

// Piped input, read a line to an answer.  After a key, the line end that
// follows it is the end of that answer's line; after a CR, an LF is the
// rest of a CR LF.  Either is passed over before the next key.
enum class LineEnd { kNone, kAfterKey, kAfterReturn };
constexpr int kNothingRead = -2;

struct PipedKeys {
  std::mutex mutex;
  int held = kNothingRead;  // read but not yet taken (-1: the end of input)
  LineEnd pending = LineEnd::kNone;
};

PipedKeys& pipedKeys() {
  static PipedKeys& keys = *new PipedKeys;
  return keys;
}

bool belongsToLastKey(LineEnd pending, int c) {
  return (pending == LineEnd::kAfterKey && (c == '\r' || c == '\n')) ||
         (pending == LineEnd::kAfterReturn && c == '\n');
}

// The next byte that is a key (held until taken), -1 at the end of input,
// or kNothingRead when wait is false and none has arrived yet.
int nextPipedByte(PipedKeys& keys, bool wait) {
  for (;;) {
    if (keys.held == kNothingRead) {
      if (!wait && !pollInput()) return kNothingRead;
      keys.held = readByte();
    }
    if (!belongsToLastKey(keys.pending, keys.held)) return keys.held;
    keys.pending = keys.held == '\r' && keys.pending == LineEnd::kAfterKey ? LineEnd::kAfterReturn
                                                                          : LineEnd::kNone;
    keys.held = kNothingRead;
  }
}

int takePipedByte() {
  PipedKeys& keys = pipedKeys();
  std::lock_guard<std::mutex> lock(keys.mutex);
  int c = nextPipedByte(keys, true);
  keys.held = kNothingRead;
  keys.pending = c < 0    ? LineEnd::kNone
                 : c == '\r' ? LineEnd::kAfterReturn
                 : c == '\n' ? LineEnd::kNone
                            : LineEnd::kAfterKey;
  return c;
}

}  // namespace

void openStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: fd itself, as those below it are open.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  signal(SIGPIPE, SIG_IGN);
}

bool keyAvailable() {
  if (!isatty(STDIN_FILENO)) {
    PipedKeys& keys = pipedKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    return nextPipedByte(keys, false) != kNothingRead;
  }
  Terminal& t = terminal();
  std::lock_guard<std::mutex> lock(t.mutex);
  bool raw = t.waits == 0 && enterRaw();
  bool ready = pollInput();
  if (raw) restoreTerminal();
  return ready;
}

int readKey(bool* ended) {
  int c = -1;
  if (!isatty(STDIN_FILENO)) {
    c = takePipedByte();
  } else {
    Terminal& t = terminal();
    std::lock_guard<std::mutex> lock(t.mutex);
    bool raw = t.waits == 0 && enterRaw();
    c = readByte();
    if (raw) restoreTerminal();
  }
  if (ended != nullptr) *ended = c < 0;
  return c < 0 || (c == '\n' && !isatty(STDIN_FILENO)) ? '\r' : c;
}

void dropTypedKeys() {
  if (!isatty(STDIN_FILENO)) return;
  KeyWait quiet;  // keys typed meanwhile are not echoed
  sleepMs(kTypedAheadMs);
  tcflush(STDIN_FILENO, TCIFLUSH);
}

KeyWait::KeyWait() {
  if (!isatty(STDIN_FILENO)) return;
  Terminal& t = terminal();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.waits == 0 && !enterRaw()) return;
  ++t.waits;
  held_ = true;
}

KeyWait::~KeyWait() {
  if (!held_) return;
  Terminal& t = terminal();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (--t.waits == 0) restoreTerminal();
}

void endProcess(int code) {
  restoreTerminal();  // not under the mutex: a reader may hold it while blocked
  std::_Exit(code);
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

namespace {

// The fixed clock, or -1; taken from VELTRA_FIXED_TIME on first use.
std::atomic<int64_t>& fixedClock() {
  static std::atomic<int64_t> seconds{[] {
    const char* text = std::getenv("VELTRA_FIXED_TIME");
    if (text == nullptr || *text == '\0') return int64_t{-1};
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    return *end == '\0' && value >= 0 ? int64_t{value} : int64_t{-1};
  }()};
  return seconds;
}

}  // namespace

void setFixedClock(int64_t seconds) {
  fixedClock() = seconds < 0 ? -1 : seconds;
}

int64_t wallClock() {
  int64_t fixed = fixedClock().load();
  return fixed >= 0 ? fixed : static_cast<int64_t>(std::time(nullptr));
}

uint64_t processClockMs() {
  if (fixedClock().load() >= 0) return 0;
  auto elapsed = std::chrono::steady_clock::now() - kProcessStart;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace host
