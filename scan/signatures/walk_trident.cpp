// TridenT: the code is read instruction by instruction until a backward
// loop instruction; its body is then walked again and must end at the same
// loop instruction with exactly one memory write.  Calls followed are
// marked (E8 becomes CC) so that they are rejected when met again.
#include "scan/signatures/walker_tables.h"
#include "scan/signatures/walkers.h"

namespace scan {
namespace {

using namespace walker;

constexpr size_t kMinimum = 32;
constexpr int kMaxRepeats = 7;  // same opcode byte as the previous instruction
constexpr int kMaxWrites = 4;
constexpr int kMinBeforeLoop = 6;  // instructions up to the first loop instruction
constexpr int kMinBody = 3;        // instructions of the body, the loop instruction included
constexpr uint8_t kCmp = 7;
constexpr uint8_t kMark = 0xCC;

struct Trident {
  Code code;
  ptrdiff_t base = 0;      // B
  ptrdiff_t previous = 0;  // Prev: start of the previous instruction
  int count = 0;           // N
  int writes = 0;          // Wr
  int loops = 0;           // Lc
  ptrdiff_t first_loop = -1;
  bool closed = false;
};

int16_t walk(Trident& s, ptrdiff_t at, ptrdiff_t limit);

// A backward loop instruction at `at` with displacement d <= -5.
bool loop_rule(Trident& s, ptrdiff_t at, int8_t d) {
  ++s.loops;
  if (s.loops > 1) {
    s.closed = at == s.first_loop && s.writes == 1 && s.count >= kMinBody;
    return s.closed;
  }
  if (s.count < kMinBeforeLoop) return false;
  s.first_loop = at;
  s.count = 0;
  s.writes = 0;
  s.base = at + 2 + d;
  return walk(s, s.base, -d) == kWalkRecognised;
}

bool is_excluded_immediate(uint16_t value) {
  constexpr uint16_t kExcluded[] = {0x0000, 0x00F1, 0x0105, 0x1054, 0x26BF};
  for (uint16_t e : kExcluded)
    if (value == e) return true;
  return false;
}

// The operand of a group 1 instruction: CMP takes any form, the other
// operations the row's mask and count a write.  False when rejected.
bool group1_operand(const TridentRow& row, uint8_t modrm, uint8_t immediate, uint16_t* mask,
                    bool* write) {
  const bool sp = mod_of(modrm) == 3 && rm_of(modrm) == kSp;
  const uint8_t operation = reg_of(modrm);
  if (row.op == TridentOp::kGroup1Word && sp && operation != kCmp) return false;
  if (row.op == TridentOp::kGroup1Imm8 && (sp || (modrm == 0xE9 && immediate == 0x04)))
    return false;
  *mask = operation == kCmp ? kAnyForm : row.mask;
  *write = operation != kCmp;
  return true;
}

// An instruction with a ModR/M byte at `at`; *next is the position after it.
bool take_modrm(Trident& s, const TridentRow& row, ptrdiff_t at, ptrdiff_t* next) {
  if (!s.code.has(at, 2)) return false;
  const uint8_t modrm = s.code[at + 1];
  const ptrdiff_t length = 1 + modrm_bytes(modrm) + row.size;
  if (!s.code.has(at, static_cast<size_t>(length))) return false;
  uint16_t mask = row.mask;
  bool write = row.op == TridentOp::kModrmWrite;
  switch (row.op) {
    case TridentOp::kAluToReg16:
      if (modrm == 0xE4 || (modrm == 0x4D && s.code[at + 2] == 0x52)) return false;
      break;
    case TridentOp::kTest:
      if (reg_of(modrm) != 0) return false;
      break;
    case TridentOp::kGroup1:
    case TridentOp::kGroup1Word:
    case TridentOp::kGroup1Imm8:
      if (!group1_operand(row, modrm, s.code[at + length - 1], &mask, &write)) return false;
      break;
    default:
      break;
  }
  if (!in_mask(modrm, mask)) return false;
  if (write && is_memory_form(modrm)) ++s.writes;
  *next = at + length;
  return true;
}

// A conditional jump (70-7F, E3) or loop instruction (E0, E2).
bool take_jump(Trident& s, const TridentRow& row, ptrdiff_t at, ptrdiff_t* next) {
  if (!s.code.has(at, 2)) return false;
  const uint8_t opcode = s.code[at];
  const int8_t d = s.code.disp8(at + 1);
  *next = at + 2;
  if (d <= -5) {
    const bool loops = row.op == TridentOp::kLoop || opcode == 0x75 || opcode == 0x7F;
    return loops && loop_rule(s, at, d);
  }
  if (row.op == TridentOp::kLoop) return d == -3;
  return d == 0;
}

// A call: marked; followed when its displacement is not negative,
// otherwise the walk goes on with the byte after the opcode.
bool take_call(Trident& s, ptrdiff_t at, ptrdiff_t* next) {
  if (!s.code.has(at, 3)) return false;
  s.code[at] = kMark;
  const int16_t displacement = s.code.disp16(at + 1);
  if (displacement < 0) {
    *next = at + 1;
  } else {
    *next = s.base + ((at + 3 + displacement - s.base) & 0xFFFF);
  }
  return true;
}

// The instruction at `at`; false when rejected.
bool take(Trident& s, ptrdiff_t at, ptrdiff_t* next) {
  const TridentRow* row = kTridentTable.find(s.code[at]);
  if (row == nullptr) return false;
  switch (row->op) {
    case TridentOp::kFixed:
      *next = at + row->size;
      return s.code.has(at, row->size);
    case TridentOp::kMovImm16:
      *next = at + 3;
      return s.code.has(at, 3) && !is_excluded_immediate(s.code.word(at + 1));
    case TridentOp::kCondJump:
    case TridentOp::kLoop:
      return take_jump(s, *row, at, next);
    case TridentOp::kCall:
      return take_call(s, at, next);
    case TridentOp::kJmpShort:
      if (!s.code.has(at, 2) || s.code.disp8(at + 1) < 0) return false;
      *next = at + 2 + s.code[at + 1];
      return true;
    default:
      return take_modrm(s, *row, at, next);
  }
}

// A walk from `at` that may not leave base .. base + limit - 1.
int16_t walk(Trident& s, ptrdiff_t at, ptrdiff_t limit) {
  int repeats = 0;
  for (;;) {
    if (at < s.base || at - s.base >= limit || !s.code.has(at, 1)) return kWalkNotRecognised;
    repeats = s.code[at] == s.code[s.previous] ? repeats + 1 : 0;
    if (repeats > kMaxRepeats) return kWalkNotRecognised;
    s.previous = at;
    ++s.count;
    if (s.writes > kMaxWrites) return kWalkNotRecognised;
    ptrdiff_t next = 0;
    if (!take(s, at, &next)) return kWalkNotRecognised;
    if (s.closed) return kWalkRecognised;
    at = next;
  }
}

}  // namespace

int16_t walk_trident(uint8_t* work, size_t length) {
  if (length < kMinimum) return kWalkTooShort;
  Trident s{{work, length}};
  return walk(s, 0, static_cast<ptrdiff_t>(length));
}

}  // namespace scan
