// The host clock fixed for one scope, so output that shows dates and
// elapsed times can be compared exactly.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace support {

class FixedClock {
 public:
  explicit FixedClock(int64_t seconds) { host::setFixedClock(seconds); }
  ~FixedClock() { host::setFixedClock(-1); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

}  // namespace support
