// The opcode skeleton: the first byte of each instruction met when walking
// entry code, following near jumps and calls.

#include <cstddef>

#include "sv/engine/decoder.h"

namespace sv {
namespace {

// The loaded bytes of a window as the walk sees them: offsets from data[0],
// bytes at or past the end read as zero.
struct CodeView {
  const uint8_t* data;
  ptrdiff_t end;
  uint8_t at(ptrdiff_t offset) const { return offset >= 0 && offset < end ? data[offset] : 0; }
  int word(ptrdiff_t offset) const { return at(offset) | at(offset + 1) << 8; }
};

struct Step {
  ptrdiff_t length;
  bool endsWalk;
};

// Step for the control transfer at p whose decode result is result.
Step transferStep(const CodeView& code, ptrdiff_t p, int result, int* loopMark) {
  const uint8_t op = code.at(p);
  switch (op) {
    case 0xE8:
    case 0xE9:
      return {static_cast<int16_t>(static_cast<uint16_t>(code.word(p + 1) + 3)), false};
    case 0xEB:
      return {static_cast<int8_t>(code.at(p + 1)) + 2, false};
    case 0xE0:
    case 0xE2:
      *loopMark = 1;
      return {2, false};
    case 0x74:
    case 0x75: {
      const ptrdiff_t target = p + 2 + static_cast<int8_t>(code.at(p + 1));
      if (target < 0) {
        *loopMark = 2;
      } else if (target < p) {
        *loopMark = 1;
      }
      return {2, false};
    }
    case 0xC3:
    case 0xCB:
    case 0xCF:
    case 0xCA:
      return {-result, true};
    default:
      return {-result, false};
  }
}

}  // namespace

int buildSkeleton(const uint8_t* windowStart, const uint8_t* entry, uint8_t* skeletonOut,
                  int bytesAvailable, int maxSteps, int* loopMarkOut) {
  const ptrdiff_t start = entry - windowStart;
  const CodeView code{windowStart, start + (bytesAvailable > 0 ? bytesAvailable : 0)};
  ptrdiff_t p = start;
  int loopMark = 0;
  int steps = 0;
  while (steps < maxSteps && p >= 0 && code.end - p > 0) {
    const ptrdiff_t remaining = code.end - p;
    const int result = decodeLengthBounded(windowStart + p, static_cast<int>(remaining), nullptr);
    if (result <= kNotDecodable) break;
    Step step{result + 1, false};
    if (result < 0) {
      step = transferStep(code, p, result, &loopMark);
      // A target at or past the end of the data, or before the window: step over.
      if (step.length >= remaining || p + step.length < 0) step.length = -result;
    }
    skeletonOut[steps++] = code.at(p);
    p += step.length;
    if (step.endsWalk) break;
  }
  if (loopMarkOut) *loopMarkOut = loopMark;
  return steps - maxSteps;
}

}  // namespace sv
