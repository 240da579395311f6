// Tremor2: within the first 35 bytes, four set-up instructions of the
// engine, then a pointer step (INC or DEC of an index register, SUB SI or
// ADD with -2) and a backward JNZ, JA or LOOP to a SUB or XOR of [SI] or
// [DI] with DX or BX that lies before the step.
#include <algorithm>
#include <initializer_list>

#include "scan/signatures/walker_decoder.h"
#include "scan/signatures/walkers.h"

namespace scan {
namespace {

using walker::Code;

// The walker never looks at a byte beyond these.
constexpr size_t kHorizon = 35;
constexpr int kHeadInstructions = 4;
constexpr int8_t kNearestLoop = -11;
constexpr int8_t kFarthestLoop = -16;
constexpr ptrdiff_t kFirstLoopTarget = 12;
constexpr ptrdiff_t kLastLoopTarget = 16;

// PUSH ES, POP ES, PUSH DS, POP DS, ES:, DS: are passed over in the head.
bool is_head_filler(uint8_t op) {
  return op == 0x06 || op == 0x07 || op == 0x1E || op == 0x1F || op == 0x26 || op == 0x3E;
}

bool one_of(uint8_t value, std::initializer_list<uint8_t> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Length of the head instruction at `at`, or 0 when it is not one the
// engine puts there.
ptrdiff_t head_instruction(const Code& code, ptrdiff_t at) {
  const uint8_t op = code[at];
  if (op >= 0xB8 && op <= 0xBF && op != 0xBC) return code.has(at, 3) ? 3 : 0;
  if (!code.has(at, 2)) return 0;
  const uint8_t modrm = code[at + 1];
  ptrdiff_t length = 0;
  if (op == 0x8B && one_of(modrm, {0xC0, 0xC8, 0xD0, 0xD8, 0xE8, 0xF0, 0xF8})) length = 2;
  if (op == 0x8D && one_of(modrm, {0x0E, 0x16, 0x1E, 0x2E, 0x36, 0x3E})) length = 4;
  if ((op == 0x23 || op == 0x85) && modrm >= 0xC0 && modrm <= 0xC7) length = 2;
  if (op == 0xF7 && modrm >= 0xC0 && modrm <= 0xC7) length = 4;
  return code.has(at, static_cast<size_t>(length)) ? length : 0;
}

// INC CX, BP, SI, DI; DEC CX, BP.
bool is_index_step(uint8_t op) {
  return one_of(op, {0x41, 0x45, 0x46, 0x47, 0x49, 0x4D});
}

// The byte at `at` is absent (0) beyond the horizon.
uint8_t byte_at(const Code& code, ptrdiff_t at) {
  return code.has(at, 1) ? code[at] : 0;
}

// The loop instruction at p (75, 77 or E2) leads back to the decryption
// instruction, which lies before the step at `step`.
bool loops_to_decryption(const Code& code, ptrdiff_t p, ptrdiff_t step) {
  if (!code.has(p, 2)) return false;
  const int8_t d = code.disp8(p + 1);
  if (d < kFarthestLoop || d > kNearestLoop) return false;
  ptrdiff_t target = p + 2 + d;
  if (target < kFirstLoopTarget || target > kLastLoopTarget || step < 0 || target >= step)
    return false;
  if (code[target] == 0x36) ++target;  // SS:
  return one_of(byte_at(code, target), {0x29, 0x31}) &&
         one_of(byte_at(code, target + 1), {0x14, 0x15, 0x1C, 0x1D});
}

}  // namespace

int16_t walk_tremor2(uint8_t* work, size_t length) {
  const Code code{work, std::min(length, kHorizon)};
  ptrdiff_t p = 0;
  for (int taken = 0; taken < kHeadInstructions;) {
    if (!code.has(p, 1)) return kWalkNotRecognised;
    if (is_head_filler(code[p])) {
      ++p;
      continue;
    }
    const ptrdiff_t instruction = head_instruction(code, p);
    if (instruction == 0) return kWalkNotRecognised;
    p += instruction;
    ++taken;
  }
  ptrdiff_t step = -1;  // M: where the first pointer step was seen
  for (; code.has(p, 1); ++p) {
    const uint8_t op = code[p];
    if (is_index_step(op)) {
      if (step < 0) step = p;
    } else if (op == 0x83) {
      if (byte_at(code, p + 1) == 0xEE || byte_at(code, p + 2) == 0xFE) {
        p += 2;
        if (step < 0) step = p;
      }
    } else if (op == 0x75 || op == 0x77 || op == 0xE2) {
      if (loops_to_decryption(code, p, step)) return kWalkRecognised;
    }
  }
  return kWalkNotRecognised;
}

}  // namespace scan
