// The coverage counters of -fsanitize=fuzzer, as the linker bounds them.
// Built without coverage instrumentation, which declares these names
// itself (with a type of its own) in every file it instruments.
#include "tests/fuzz/coverage_region.h"

extern "C" uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern "C" uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));

namespace fuzzing {

CoverageRegion coverageRegion() {
  if (__start___sancov_cntrs == nullptr) return {};
  return {__start___sancov_cntrs, static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs)};
}

}  // namespace fuzzing
