// Instruction length decoder for 16-bit real-mode x86 code and the opcode
// skeleton of entry code.  The tables are binding: stored skeleton
// signatures were made with them.
#pragma once

#include <cstdint>

namespace sv {

// >= 0: bytes after the first; -1..-14: control transfer (magnitude: step
// when not followed); <= -100: not decodable.  Reads at most three bytes.
int decodeLength(const uint8_t* code, int* formOut);
// 0 when all maxSteps steps were taken, else minus the steps not taken.
int buildSkeleton(const uint8_t* windowStart, const uint8_t* entry, uint8_t* skeletonOut,
                  int bytesAvailable, int maxSteps, int* loopMarkOut);

}  // namespace sv
