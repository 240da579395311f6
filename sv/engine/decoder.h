// Instruction length decoder for 16-bit real-mode x86 code and the opcode
// skeleton of entry code.  The tables are binding: stored skeleton
// signatures were made with them.
#pragma once

#include <cstdint>

namespace sv {

// >= 0: bytes after the first; -1..-14: control transfer (magnitude: step
// when not followed); <= -100: not decodable.  Reads at most three bytes.
// formOut (when given): 1 one-byte table, 200 + kind ModR/M table, 300 +
// kind two-byte table, 0 for a failure.
int decodeLength(const uint8_t* code, int* formOut);
// The same for code with only `available` readable bytes: bytes past them
// read as zero, as the zero guard after a loaded window does.
int decodeLengthBounded(const uint8_t* code, int available, int* formOut);
// The ModR/M length rule: base plus the displacement bytes that the ModR/M
// byte implies (16-bit addressing); a negative base grows away from zero.
int modrmLength(int base, uint8_t modrm);

inline constexpr int kNotDecodable = -15;  // results at or below are not decodable
inline constexpr int kSkeletonSteps = 50;  // instructions in an opcode skeleton

// Walks entry code from `entry` and writes the first byte of each
// instruction passed to skeletonOut (room for maxSteps bytes).
// bytesAvailable: loaded bytes from entry to the end of the data.  Bytes of
// an instruction that overhang the data read as zero.  windowStart: data[0],
// to tell jumps before the window.  loopMarkOut: 0 none, 1 a loop or a
// backward conditional jump inside the window, 2 a conditional jump before
// the window.  Returns 0 when all maxSteps steps were taken, else minus the
// steps not taken (skeleton bytes = result + maxSteps).
int buildSkeleton(const uint8_t* windowStart, const uint8_t* entry, uint8_t* skeletonOut,
                  int bytesAvailable, int maxSteps, int* loopMarkOut);

}  // namespace sv
