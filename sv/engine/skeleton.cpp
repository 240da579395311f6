// The opcode skeleton: the first byte of each instruction met when walking
// entry code, following near jumps and calls.

#include "sv/engine/decoder.h"

namespace sv {
namespace {

struct Step {
  int64_t length;
  bool endsWalk;
};

// Step for the control transfer at p: near jumps and calls are followed,
// loops and the conditional jumps JZ and JNZ mark loops, returns end the walk.
Step transferStep(const Instruction& instruction, int64_t p, int* loopMark) {
  switch (instruction.opcode) {
    case 0xE8:
    case 0xE9:
    case 0xEB:
      return {instruction.relativeTarget, false};
    case 0xE0:
    case 0xE2:
      *loopMark = 1;
      return {2, false};
    case 0x74:
    case 0x75: {
      const int64_t target = p + instruction.relativeTarget;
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
      return {instruction.length, true};
    default:
      return {instruction.length, false};
  }
}

}  // namespace

int buildSkeleton(const uint8_t* windowStart, const uint8_t* entry, uint8_t* skeletonOut,
                  int bytesAvailable, int maxSteps, int* loopMarkOut) {
  const int64_t start = entry - windowStart;
  const CodeView code{windowStart, start + (bytesAvailable > 0 ? bytesAvailable : 0)};
  int64_t p = start;
  int loopMark = 0;
  int steps = 0;
  while (steps < maxSteps && p >= 0 && code.length() - p > 0) {
    const int64_t remaining = code.length() - p;
    const Instruction instruction = decodeInstruction(code, p);
    if (instruction.kind == InstructionClass::kNotDecodable) break;
    Step step{instruction.length, false};
    if (instruction.kind == InstructionClass::kTransfer) {
      step = transferStep(instruction, p, &loopMark);
      // A target at or past the end of the data, or before the window: step over.
      if (step.length >= remaining || p + step.length < 0) step.length = instruction.length;
    }
    skeletonOut[steps++] = instruction.opcode;
    p += step.length;
    if (step.endsWalk) break;
  }
  if (loopMarkOut) *loopMarkOut = loopMark;
  return steps - maxSteps;
}

}  // namespace sv
