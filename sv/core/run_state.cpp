// Process-wide state of the run: the main thread and the break flag.
#include "sv/core/run_state.h"

#include <atomic>
#include <thread>

#include "host/host.h"

namespace sv {
namespace {

constexpr int kPollMs = 100;

std::atomic<bool> breakHandling{false};
std::atomic<std::thread::id> mainThread{};

}  // namespace

void markMainThread() {
  mainThread = std::this_thread::get_id();
}
bool isMainThread() {
  return mainThread.load() == std::this_thread::get_id();
}

bool breakInProgress() {
  return breakHandling.load();
}

void holdForBreak() {
  if (!breakHandling.load() || !isMainThread()) return;
  for (;;) host::sleepMs(kPollMs);
}

void startBreakHandling() {
  breakHandling = true;
}

}  // namespace sv
