// Signals: SIGINT, SIGQUIT, SIGTERM and SIGABRT reach the program under the
// numbers its rules use (kSigIntr, kSigBreak, kSigTerm, kSigAbort).  SIGHUP,
// the terminal going away, is a termination request too.
//
// The system's signal handler only writes the signal's number into a pipe.
// A thread of this layer reads the pipe and calls the handler installed by
// the main thread (the first thread that installed one), one call at a
// time, as an ordinary call where the handler may do anything, including
// ending the process.  Other threads' handlers are recorded, as each thread
// has its own in the programs' model, but signals are not delivered to them.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include "host/host.h"

namespace host {
namespace {

struct SignalState {
  std::mutex mutex;
  bool installed = false;
  std::thread::id mainThread;
  SignalHandler mainHandler = nullptr;
  std::map<std::thread::id, SignalHandler> otherHandlers;
  std::atomic<bool> blocked{false};
};

SignalState& signalState() {
  // Never destroyed: a break handler may end the process while another
  // thread still calls the layer.
  static SignalState& state = *new SignalState;
  return state;
}

// Written by the system's handler, read by the delivery thread.
int pipeFds[2] = {-1, -1};

struct Mapping {
  int system;
  int program;
};
constexpr Mapping kMappings[] = {
    {SIGINT, kSigIntr},
    {SIGQUIT, kSigBreak},
    {SIGTERM, kSigTerm},
    {SIGHUP, kSigTerm},
    {SIGABRT, kSigAbort},
};

void onSystemSignal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  ssize_t n = write(pipeFds[1], &byte, 1);
  (void)n;
  errno = saved;
}

int programSignal(int sig) {
  for (const Mapping& m : kMappings) {
    if (m.system == sig) return m.program;
  }
  return 0;
}

void deliverSignals() {
  SignalState& state = signalState();
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = read(pipeFds[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    SignalHandler handler = nullptr;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      handler = state.mainHandler;
    }
    int sig = programSignal(byte);
    if (handler != nullptr && sig != 0 && !state.blocked) handler(sig);
  }
}

bool startDelivery() {
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  // A full pipe drops a signal rather than stopping the system's handler.
  fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
  std::thread(deliverSignals).detach();
  struct sigaction action {};
  action.sa_handler = onSystemSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const Mapping& m : kMappings) sigaction(m.system, &action, nullptr);
  return true;
}

}  // namespace

bool installSignalHandler(SignalHandler handler) {
  SignalState& state = signalState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.installed) {
    if (!startDelivery()) return false;
    state.installed = true;
    state.mainThread = std::this_thread::get_id();
  }
  if (std::this_thread::get_id() == state.mainThread) {
    state.mainHandler = handler;
  } else {
    state.otherHandlers[std::this_thread::get_id()] = handler;
  }
  return true;
}

void raiseSignal(int signal) {
  for (const Mapping& m : kMappings) {
    if (m.program == signal) {
      kill(getpid(), m.system);
      return;
    }
  }
}

void blockSignals() {
  signalState().blocked = true;
}

}  // namespace host
