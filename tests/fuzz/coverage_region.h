// The inline 8-bit coverage counters libFuzzer reads after each input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzing {

struct CoverageRegion {
  uint8_t* begin = nullptr;
  size_t size = 0;
};
CoverageRegion coverageRegion();

}  // namespace fuzzing
