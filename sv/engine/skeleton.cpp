#include "engine/decoder.h"

namespace sv {

int buildSkeleton(const uint8_t*, const uint8_t*, uint8_t*, int, int maxSteps, int* loopMarkOut) {
  if (loopMarkOut) *loopMarkOut = 0;
  return -maxSteps;
}

}  // namespace sv
