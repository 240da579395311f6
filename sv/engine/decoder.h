// Instruction length decoder for 16-bit real-mode x86 code and the opcode
// skeleton of entry code.  The tables are binding: stored skeleton
// signatures were made with them.
#pragma once

#include <cstdint>

#include "host/bytes.h"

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

// Loaded code as the decoder and its users read it: a view of the loaded
// bytes in which every byte outside [0, length) reads as zero (the zero
// guard after a loaded window), so no reader ever leaves the loaded bytes.
class CodeView {
 public:
  CodeView(const uint8_t* bytes, int64_t length)
      : view_(host::memoryBytes(bytes, length > 0 ? static_cast<size_t>(length) : 0)) {}

  int64_t length() const { return static_cast<int64_t>(view_.size()); }
  uint8_t at(int64_t offset) const {
    const uint8_t* byte = offset >= 0 ? view_.need(static_cast<uint64_t>(offset), 1) : nullptr;
    return byte != nullptr ? *byte : uint8_t{0};
  }
  uint16_t word(int64_t offset) const {
    return static_cast<uint16_t>(at(offset) | at(offset + 1) << 8);
  }
  // The `size` bytes from offset lie wholly inside the loaded bytes.
  bool contains(int64_t offset, int64_t size) const {
    return offset >= 0 && size >= 0 &&
           view_.contains(static_cast<uint64_t>(offset), static_cast<uint64_t>(size));
  }

 private:
  host::ByteView view_;
};

enum class InstructionClass : uint8_t {
  kOrdinary,      // decode result >= 0
  kTransfer,      // jump, call, return or loop: result -1..-14
  kNotDecodable,  // result <= kNotDecodable
};

// One instruction as the tables decode it.  The tables count a prefix (26,
// 2E, F0, F2, F3 ...) as an instruction of its own, so a record never
// carries prefixes.  The immediate is kept as stored (zero-extended);
// callers sign-extend where the instruction means it (83, 6A).
struct Instruction {
  int result = 0;  // decodeLength's result
  int form = 0;    // decodeLength's form code
  InstructionClass kind = InstructionClass::kNotDecodable;
  // Bytes the walk steps over when it does not follow the instruction:
  // result + 1, or a transfer's magnitude (EB: 3, as the table says); 0
  // when not decodable.
  int length = 0;
  uint8_t opcode = 0;  // first byte

  // ModR/M forms (ModR/M table: second byte; two-byte table ModR/M rows:
  // third byte).
  bool hasModrm = false;
  uint8_t mod = 0;  // 3: register operand
  uint8_t reg = 0;
  uint8_t rm = 0;
  bool direct = false;        // mod 0, r/m 6: a [disp16] operand
  uint16_t displacement = 0;  // disp8 sign-extended or disp16; 0 without

  // Operand bytes after the opcode (or after ModR/M and displacement): an
  // immediate, a direct address (A0-A3), a relative displacement, or a far
  // pointer's offset.  The two-byte table gives lengths only: none there.
  uint8_t immediateSize = 0;  // 0, 1 or 2 bytes
  uint16_t immediate = 0;
  uint16_t segment = 0;  // segment word of a far pointer (9A, EA)

  // Relative transfers (70-7F, E0-E2, E8, E9, EB): the target's distance
  // from the first byte, in 16-bit instruction-pointer arithmetic.
  bool relative = false;
  int16_t relativeTarget = 0;
};

// Decodes the instruction at `at` in code (bytes outside the code read as zero).
Instruction decodeInstruction(const CodeView& code, int64_t at);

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
