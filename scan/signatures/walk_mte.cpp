// MtE: the code is read instruction by instruction within a 512-byte
// window until a backward JNZ closes a loop over code that decodes.  A
// forward JNZ is followed both ways: first the fall-through, then, when
// that fails, the jump.
#include "scan/signatures/walker_tables.h"
#include "scan/signatures/walkers.h"

namespace scan {
namespace {

using namespace walker;

constexpr size_t kMinimum = 32;
constexpr size_t kWindow = 512;
// An E9 this close to the window start lets the window move once.
constexpr size_t kExtendNear = 100;
// Following both ways of every forward JNZ costs 2^n walks for n of them
// in a row; the walker gives up (not recognised) after this many
// instructions over all its walks, or with this many forward JNZs open.
// Decryptors of the engine need a few hundred instructions and a handful
// of open JNZs.
constexpr uint32_t kStepBudget = 1u << 16;
constexpr size_t kOpenLimit = 1024;

enum class Taken { kRejected, kPlain, kPrefix, kJnz, kJmpNear };

struct Mte {
  Code code;
  size_t window = 0;         // M: start of the window
  bool memory_seen = false;  // F > 0: a memory operand has been examined
  uint32_t steps = 0;
};

// The form mask of a group instruction's operation, 0 when rejected.
uint16_t group_mask(MteOp op, uint8_t operation, uint16_t row_mask) {
  switch (op) {
    case MteOp::kGroup1:  // ADD OR AND SUB XOR; ADC SBB CMP rejected
      return operation == 2 || operation == 3 || operation == 7 ? 0 : row_mask;
    case MteOp::kShift:  // ROL ROR; SHL SHR on a register
      if (operation <= 1) return row_mask;
      return operation == 4 || operation == 5 ? kRegister : 0;
    case MteOp::kGroup3:  // NOT MUL IMUL on a register, NEG
      if (operation == 3) return row_mask;
      return operation == 2 || operation == 4 || operation == 5 ? kRegister : 0;
    default:
      return row_mask;
  }
}

// The instruction at `at` by the table, and its length.
Taken take(Mte& s, size_t at, size_t* length) {
  if (!s.code.has(static_cast<ptrdiff_t>(at), 1)) return Taken::kRejected;
  const MteRow* row = kMteTable.find(s.code[at]);
  if (row == nullptr) return Taken::kRejected;
  Taken taken = Taken::kPlain;
  *length = row->size;
  switch (row->op) {
    case MteOp::kFixed:
      break;
    case MteOp::kPrefix:
      taken = Taken::kPrefix;
      break;
    case MteOp::kJnz:
      taken = Taken::kJnz;
      break;
    case MteOp::kJmpNear:
      taken = Taken::kJmpNear;
      break;
    case MteOp::kAndCl:  // 80 E1 ib
      if (!s.code.has(at, 2) || s.code[at + 1] != 0xE1) return Taken::kRejected;
      break;
    case MteOp::kMovCl:  // 8A C8..CF
      if (!s.code.has(at, 2) || (s.code[at + 1] & 0xF8) != 0xC8) return Taken::kRejected;
      break;
    default: {
      if (!s.code.has(at, 2)) return Taken::kRejected;
      const uint8_t modrm = s.code[at + 1];
      if (is_memory_form(modrm)) s.memory_seen = true;
      const uint16_t mask = group_mask(row->op, reg_of(modrm), row->mask);
      if (mask == 0 || !in_mask(modrm, mask)) return Taken::kRejected;
      *length = 1u + modrm_bytes(modrm) + row->size;
    }
  }
  return s.code.has(at, *length) ? taken : Taken::kRejected;
}

// How a walk ended.
enum class End { kFailed, kClosed, kFork };

// A backward JNZ at `at` with displacement d < -3 closes the loop when its
// target lies in the window, a memory operand has been seen, and the
// instruction at the target (after at most one prefix) decodes.
bool closes_loop(Mte& s, size_t at, int8_t d) {
  const size_t after = at + 2;
  const size_t back = static_cast<size_t>(-d);
  if (after - s.window < back || !s.memory_seen) return false;
  size_t target = after - back;
  size_t length = 0;
  Taken taken = take(s, target, &length);
  if (taken == Taken::kPrefix) taken = take(s, target + length, &length);
  return taken != Taken::kRejected;
}

// One walk from `at` with its own extension mark.  A forward JNZ ends it
// with kFork: *fall is where the walk inside it starts, *jump where the
// next one starts when that fails.
End walk(Mte& s, size_t at, size_t* fall, size_t* jump) {
  bool extension = false;
  for (;;) {
    if (at - s.window >= kWindow) {
      if (!extension) return End::kFailed;
      extension = false;
      s.window = at;
    }
    if (++s.steps > kStepBudget || !s.code.has(at, 1)) return End::kFailed;
    if (s.code[at] == 0xE9 && at - s.window < kExtendNear) extension = true;
    size_t length = 0;
    switch (take(s, at, &length)) {
      case Taken::kRejected:
        return End::kFailed;
      case Taken::kJmpNear:  // the displacement taken unsigned
        at += 3 + s.code.word(at + 1);
        break;
      case Taken::kJnz: {
        const int8_t d = s.code.disp8(at + 1);
        if (d > 0) {
          *fall = at + 2;
          *jump = at + 2 + d;
          return End::kFork;
        }
        if (d < -3 && closes_loop(s, at, d)) return End::kClosed;
        at += 2;
        break;
      }
      default:
        at += length;
    }
  }
}

}  // namespace

int16_t walk_mte(uint8_t* work, size_t length) {
  if (length < kMinimum) return kWalkTooShort;
  Mte s{{work, length}};
  // The jump targets of the forward JNZs whose fall-through is being walked.
  size_t open[kOpenLimit];
  size_t open_count = 0;
  size_t at = 0;
  for (;;) {
    size_t fall = 0;
    size_t jump = 0;
    switch (walk(s, at, &fall, &jump)) {
      case End::kClosed:
        return kWalkRecognised;
      case End::kFork:
        if (open_count == kOpenLimit) return kWalkNotRecognised;
        open[open_count++] = jump;
        at = fall;
        break;
      case End::kFailed:
        if (open_count == 0) return kWalkNotRecognised;
        at = open[--open_count];
    }
  }
}

}  // namespace scan
