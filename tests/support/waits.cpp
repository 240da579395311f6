/*
 * Polls Linux /proc to tell when another process or thread has settled. threadState reads a
 * thread's state letter. processAtRest holds when no signal is pending and every thread but one is
 * asleep or gone. waitUntilSignalSeen waits for that rest, then for the main thread to switch
 * voluntarily once more and rest again. Every wait polls once a millisecond until its deadline.
 */
#include "tests/support/waits.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace support {
namespace {

std::string taskDir(pid_t pid, pid_t tid) {
  return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
}

// The state letter of a thread ('\0' when it is gone): the field after the
// command, which is in parentheses and may hold any character.
char threadState(pid_t pid, pid_t tid) {
  std::ifstream in(taskDir(pid, tid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return '\0';
  // The command may itself hold ')' or spaces, so the last ')' is taken and the state lies one
  // space after it; e.g. "123 (a) b) S 1" gives 'S'.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

// A field of /proc/.../status ("SigPnd", "voluntary_ctxt_switches"), as a
// number in the given base; 0 when absent.
unsigned long long statusField(const std::string& file, const std::string& name, int base) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // Only a line starting with the name and a colon matches, so a field that merely ends in it,
    // such as nonvoluntary_ctxt_switches, is not taken.
    if (line.compare(0, name.size() + 1, name + ":") == 0)
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, base);
  }
  return 0;
}

bool ended(pid_t pid) {
  char state = threadState(pid, pid);
  // A vanished entry, a zombie or a dead task all count as ended.
  return state == '\0' || state == 'Z' || state == 'X';
}

}  // namespace

bool waitUntil(const std::function<bool()>& check, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!check()) {
    // A check that holds on its first call returns true even with a timeout of 0.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

pid_t threadId() {
  return gettid();
}

bool threadSleeping(pid_t pid, pid_t tid) {
  char state = threadState(pid, tid);
  return state == 'S' || state == '\0' || state == 'Z' || state == 'X';
}

bool processAtRest(pid_t pid, pid_t except) {
  if (ended(pid)) return true;
  const std::string proc = "/proc/" + std::to_string(pid);
  // ShdPnd is the pending set shared by the whole process; each thread's own SigPnd is checked
  // below.
  if (statusField(proc + "/status", "ShdPnd", 16) != 0) return false;
  DIR* tasks = opendir((proc + "/task").c_str());
  // The task directory can vanish between reads when the process exits, so its absence is judged
  // by whether the process ended.
  if (tasks == nullptr) return ended(pid);
  bool rest = true;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (tid == except) continue;
    if (!threadSleeping(pid, tid) ||
        statusField(taskDir(pid, tid) + "/status", "SigPnd", 16) != 0) {
      rest = false;
      break;
    }
  }
  closedir(tasks);
  return rest;
}

bool waitUntilSignalSeen(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(ms.count() > 0 ? ms.count() : 0);
  };
  const std::string mainStatus = taskDir(pid, pid) + "/status";
  // Handled: no signal pending and every thread asleep again.
  if (!waitUntil([&] { return processAtRest(pid); }, left())) return false;
  if (ended(pid)) return true;
  // Rest alone may be the state from before the signal was handled. A later rise in the main
  // thread's voluntary switches shows it woke and slept again.
  const auto before = statusField(mainStatus, "voluntary_ctxt_switches", 10);
  return waitUntil(
      [&] {
        return ended(pid) || (statusField(mainStatus, "voluntary_ctxt_switches", 10) > before &&
                              processAtRest(pid));
      },
      left());
}

}  // namespace support
