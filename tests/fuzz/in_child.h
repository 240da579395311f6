// For fuzz targets over code that may end the process (scan's command line
// ends the run on its errors): the code runs in a child process, and the
// coverage it reaches there is handed back to libFuzzer, which reads it
// from this process's counters after the input.  A child that crashes or
// reports a sanitizer error makes the input a crash here too.
#pragma once

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/coverage_region.h"

namespace fuzzing {

struct ChildCoverage {
  uint8_t* counters = nullptr;  // this process's
  uint8_t* shared = nullptr;    // the child's counters, seen by both
  size_t size = 0;
  bool inChild = false;
  bool ready = false;
};

inline ChildCoverage& childCoverage() {
  static ChildCoverage coverage;
  return coverage;
}

// Copies the child's counters out and ends it: at its end whichever way
// it comes (registered after libFuzzer's own exit handler, so it runs
// first and that one, which reports an exit inside the target, never does).
inline void childDone() {
  ChildCoverage& c = childCoverage();
  if (!c.inChild) return;
  if (c.shared != nullptr) std::memcpy(c.shared, c.counters, c.size);
  _exit(0);
}

// Runs body() in a child process, which ends when body returns or the
// process is ended (exit); false when no child could be started.  Aborts
// when the child crashed or a sanitizer stopped it.
template <typename Body>
bool runInChild(Body body) {
  ChildCoverage& c = childCoverage();
  if (!c.ready) {
    c.ready = true;
    const CoverageRegion region = coverageRegion();
    c.counters = region.begin;
    c.size = region.size;
    void* map = c.size == 0 ? MAP_FAILED
                            : mmap(nullptr, c.size, PROT_READ | PROT_WRITE,
                                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    c.shared = map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
    std::atexit(childDone);
  }
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    c.inChild = true;
    body();
    childDone();
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  if (c.shared != nullptr) {
    // The child's counters began as these: its values include them.
    for (size_t i = 0; i < c.size; ++i) {
      if (c.shared[i] > c.counters[i]) c.counters[i] = c.shared[i];
    }
    std::memset(c.shared, 0, c.size);
  }
  return true;
}

}  // namespace fuzzing
