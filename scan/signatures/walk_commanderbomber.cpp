// CommanderBomber: the COM program is executed from its first byte keeping
// no values, only which registers have been given one.  The walk counts
// the kinds of instruction met and scores uses of registers never set;
// when it stops, that evidence decides.  One fixed instruction sequence
// recognises the engine at once.
#include <algorithm>

#include "scan/signatures/com_walk.h"
#include "scan/signatures/walker_tables.h"

namespace scan {
namespace {

using namespace walker;

constexpr size_t kMinimum = 32;
// Bytes the first pass leaves at the end of the work area.
constexpr ptrdiff_t kFirstPassMargin = 10;
constexpr int kMaxTransfers = 512;  // near calls and jumps followed
constexpr int kUndefinedScore = 6;
constexpr int kShiftCountScore = 12;
constexpr int kOddAdjustScore = 2;
constexpr int kLockScore = 1;
// The evaluation.
constexpr int kMinScore = 24;
constexpr int kMinTransfers = 2;
constexpr int kMinKinds = 13;
constexpr uint8_t kCmp = 7;
constexpr uint8_t kMark = 0xCC;
// After an instruction of the 03 family with ModR/M E4 (SP, SP): STI,
// CALL +0074h, "COM".
constexpr uint8_t kFixedSequence[] = {0xFB, 0xE8, 0x74, 0x00, 0x43, 0x4F, 0x4D};

// Defined flags: bits 0-7 the byte registers in ModR/M order (AL CL DL BL
// AH CH DH BH), bits 8-11 SP BP SI DI, bits 12-15 ES CS SS DS.
constexpr uint16_t kSpDefined = 1u << 8;
constexpr uint16_t segment_bit(int segment) {
  return static_cast<uint16_t>(1u << (12 + segment));
}
constexpr int kEs = 0;
constexpr int kSs = 2;
constexpr int kDs = 3;

struct Bomber {
  uint16_t defined = kSpDefined;
  int score = 0;      // S
  int transfers = 0;  // Nt
  int dos_calls = 0;
  int kinds[kKindCount] = {};
  Mode mode = Mode::kNone;
  bool byte_width = false;
  uint16_t scratch = 0;
  bool done = false;
  EmulatedStack stack;
  ptrdiff_t cur = 0;

  bool byte_defined(int reg) const { return (defined >> reg) & 1; }
  bool word_defined(int reg) const {
    return reg < 4 ? byte_defined(reg) || byte_defined(reg + 4) : (defined >> (4 + reg)) & 1;
  }
  bool reg_defined(int reg, bool byte) const {
    return byte ? byte_defined(reg) : word_defined(reg);
  }
  void define_byte(int reg) { defined |= static_cast<uint16_t>(1u << reg); }
  void define_word(int reg) {
    if (reg < 4) {
      define_byte(reg);
      define_byte(reg + 4);
    } else {
      defined |= static_cast<uint16_t>(1u << (4 + reg));
    }
  }
  void define(int reg, bool byte) { byte ? define_byte(reg) : define_word(reg); }

  int16_t evaluation() const {
    const auto kinds_seen =
        std::count_if(std::begin(kinds), std::end(kinds), [](int k) { return k > 0; });
    const bool recognised =
        score >= kMinScore && transfers >= kMinTransfers && kinds_seen >= kMinKinds;
    return recognised ? kWalkRecognisedByEvidence : kWalkNotRecognised;
  }
  void resume(ptrdiff_t offset) { cur = offset; }
  int16_t past_end() const { return evaluation(); }

  static constexpr int kMaxRepeats = 7;
  bool ended(int16_t* result) const {
    *result = evaluation();
    return transfers > kMaxTransfers || cur < 0;
  }
  int16_t stopped() const { return evaluation(); }

  // 6 for each base register of a memory form that has no value.
  int undefined_bases(uint8_t modrm) const {
    constexpr int8_t kBases[8][2] = {{kBx, kSi}, {kBx, kDi}, {kBp, kSi}, {kBp, kDi},
                                     {kSi, -1},  {kDi, -1},  {kBp, -1},  {kBx, -1}};
    if (mod_of(modrm) == 0 && rm_of(modrm) == 6) return 0;  // a plain 16-bit address
    int score_added = 0;
    for (int8_t base : kBases[rm_of(modrm)])
      if (base >= 0 && !word_defined(base)) score_added += kUndefinedScore;
    return score_added;
  }

  // The destination of the pending mode becomes defined, unless its source
  // is a register without a value (an immediate always gives one).
  void set_destination(uint8_t modrm) {
    const bool memory = is_memory_form(modrm);
    int destination = reg_of(modrm);
    int source = memory ? -1 : rm_of(modrm);
    if (mode != Mode::kRegDest) {
      if (memory) return;
      destination = rm_of(modrm);
      source = reg_of(modrm);
    }
    if (mode != Mode::kRmFromImm && source >= 0 && !word_defined(source)) return;
    define(destination, byte_width);
  }

  // The operand step of an instruction with a ModR/M byte and `immediates`
  // bytes after it; the mode is set by the caller.
  Step operand(const Code& code, uint8_t modrm, uint16_t mask, int immediates) {
    const ptrdiff_t length = 1 + modrm_bytes(modrm) + immediates;
    if (!code.has(cur, static_cast<size_t>(length))) return Step::kPastBytes;
    if (!in_mask(modrm, mask)) return Step::kStop;
    if (dos_calls == 0) {
      if (is_memory_form(modrm)) {
        score += undefined_bases(modrm);
      } else if (mode == Mode::kReadModifyWrite && !reg_defined(rm_of(modrm), byte_width)) {
        score += kUndefinedScore;
      }
      if (mode == Mode::kReadModifyWrite) mode = Mode::kNone;
    }
    if (mode != Mode::kNone) set_destination(modrm);
    mode = Mode::kNone;
    cur += length;
    return Step::kNext;
  }

  Step execute(const Code& code);
  Step alu(const Code& code, const BomberRow& row, uint8_t modrm);
  Step group(const Code& code, const BomberRow& row, uint8_t modrm);
  Step fixed(const Code& code, const BomberRow& row, uint8_t opcode);
  Step transfer(const Code& code, const BomberRow& row);
  bool move_stack(uint8_t operation, int8_t amount);
  bool pop_into_scratch() { return stack.pop(&scratch); }
};

// The ALU rows: the fixed sequence, the same-register rule, the operand.
Step Bomber::alu(const Code& code, const BomberRow& row, uint8_t modrm) {
  if (row.op == BomberOp::kAluToReg16 && modrm == 0xE4) {
    if (!code.has(cur + 2, sizeof kFixedSequence)) return Step::kPastBytes;
    if (std::equal(std::begin(kFixedSequence), std::end(kFixedSequence), &code[cur + 2])) {
      done = true;
      return Step::kNext;
    }
  }
  if (!is_memory_form(modrm) && rm_of(modrm) == reg_of(modrm)) define(rm_of(modrm), byte_width);
  return operand(code, modrm, row.mask, 0);
}

// ADD or SUB SP with a nonzero immediate moves the emulated stack; any
// other operation on SP stops the walk, and so does popping an empty stack.
bool Bomber::move_stack(uint8_t operation, int8_t amount) {
  if (operation != 0 && operation != 5) return false;
  const int values = (operation == 0 ? amount : -amount) / 2;  // > 0: pops
  for (int i = 0; i < values; ++i)
    if (!pop_into_scratch()) return false;
  for (int i = 0; i < -values; ++i)
    if (!stack.push(scratch)) return false;
  return true;
}

// The group rows and the other ModR/M rows with a pending mode.
Step Bomber::group(const Code& code, const BomberRow& row, uint8_t modrm) {
  const uint8_t operation = reg_of(modrm);
  const bool on_sp = !is_memory_form(modrm) && rm_of(modrm) == kSp;
  uint16_t mask = row.mask;
  int immediates = row.size;
  mode = row.mode;
  switch (row.op) {
    case BomberOp::kGroup1Word:
      if (on_sp && operation != kCmp) return Step::kStop;
      [[fallthrough]];
    case BomberOp::kGroup1:
    case BomberOp::kGroup1Stack:
      if (operation == kCmp) mask = kAnyForm;
      break;
    case BomberOp::kShiftCl:
      if (!word_defined(kCx)) score += kShiftCountScore;
      break;
    case BomberOp::kGroup3:
      if (operation == 0) immediates = byte_width ? 1 : 2;  // TEST
      break;
    default:
      break;
  }
  if (row.op == BomberOp::kGroup1Stack && on_sp) {
    if (!code.has(cur, 3)) return Step::kPastBytes;
    const int8_t amount = code.disp8(cur + 2);
    if (amount != 0 && !move_stack(operation, amount)) return Step::kStop;
  }
  return operand(code, modrm, mask, immediates);
}

// Rows without a ModR/M byte that go on to the next instruction.
Step Bomber::fixed(const Code& code, const BomberRow& row, uint8_t opcode) {
  const size_t size = row.size;
  if (!code.has(cur, size)) return Step::kPastBytes;
  switch (row.sets) {
    case Sets::kNothing:
      break;
    case Sets::kAh:
      define_byte(4);
      break;
    case Sets::kDx:
      define_word(kDx);
      break;
    case Sets::kAccumulator:
      define(kAx, byte_width);
      break;
    case Sets::kByteReg:
      define_byte(opcode & 7);
      break;
    case Sets::kWordReg:
      define_word(opcode & 7);
      break;
    case Sets::kEs:
      defined |= segment_bit(kEs);
      break;
    case Sets::kSs:
      defined |= segment_bit(kSs);
      break;
    case Sets::kDs:
      defined |= segment_bit(kDs);
      break;
  }
  switch (row.op) {
    case BomberOp::kPush:
      if (!stack.push(scratch)) return Step::kNoMemory;
      break;
    case BomberOp::kPop:
      if (!pop_into_scratch()) return Step::kStop;
      break;
    case BomberOp::kXchgAx:
      if (!word_defined(opcode & 7) && !word_defined(kAx)) score += kUndefinedScore;
      break;
    case BomberOp::kInt:  // only INT 21h
      if (code[cur + 1] != 0x21) return Step::kStop;
      ++dos_calls;
      break;
    case BomberOp::kAsciiAdjust:
      if (code[cur + 1] != 10) score += kOddAdjustScore;
      break;
    case BomberOp::kInDx:
      if (!word_defined(kDx)) score += kUndefinedScore;
      break;
    case BomberOp::kLock:
      score += kLockScore;
      break;
    default:
      break;
  }
  cur += static_cast<ptrdiff_t>(size);
  return Step::kNext;
}

// Jumps, calls and returns.  Near ones mark their opcode byte (CC stops
// the walk), so that none is taken twice.
Step Bomber::transfer(const Code& code, const BomberRow& row) {
  if (!code.has(cur, row.size)) return Step::kPastBytes;
  if (row.op == BomberOp::kShortJump) {
    if (code.disp8(cur + 1) < 0) return Step::kStop;
    cur += 2 + code[cur + 1];
    return Step::kNext;
  }
  code[cur] = kMark;
  if (row.op == BomberOp::kRet || row.op == BomberOp::kRetImm) {
    const int extra_pops = row.op == BomberOp::kRetImm ? code.word(cur + 1) / 2 : 0;
    if (!pop_into_scratch()) return Step::kStop;
    cur = scratch;
    for (int i = 0; i < extra_pops; ++i)
      if (!pop_into_scratch()) return Step::kStop;
    return Step::kNext;
  }
  ++transfers;
  const ptrdiff_t next = cur + 3;
  if (row.op == BomberOp::kCall) {
    scratch = static_cast<uint16_t>(next);
    if (!stack.push(scratch)) return Step::kNoMemory;
  }
  cur = (next + code.word(cur + 1)) & 0xFFFF;
  return Step::kNext;
}

Step Bomber::execute(const Code& code) {
  const uint8_t opcode = code[cur];
  const BomberRow* row = kBomberTable.find(opcode);
  if (row == nullptr) return Step::kStop;
  if (row->kind != kNoKind) ++kinds[row->kind];
  byte_width = (opcode & 1) == 0 && !row->word;
  switch (row->op) {
    case BomberOp::kFixed:
    case BomberOp::kPush:
    case BomberOp::kPop:
    case BomberOp::kXchgAx:
    case BomberOp::kInt:
    case BomberOp::kAsciiAdjust:
    case BomberOp::kInDx:
    case BomberOp::kLock:
      return fixed(code, *row, opcode);
    case BomberOp::kShortJump:
    case BomberOp::kCall:
    case BomberOp::kJmpNear:
    case BomberOp::kRet:
    case BomberOp::kRetImm:
      return transfer(code, *row);
    default:
      break;
  }
  if (!code.has(cur, 2)) return Step::kPastBytes;
  const uint8_t modrm = code[cur + 1];
  const uint8_t field = reg_of(modrm);
  switch (row->op) {
    case BomberOp::kAlu:
    case BomberOp::kAluToReg16:
      return alu(code, *row, modrm);
    case BomberOp::kMovFromSeg:  // ES CS SS DS only
      return field > 3 ? Step::kStop : operand(code, modrm, row->mask, 0);
    case BomberOp::kMovToSeg:  // ES SS DS only
      if (field == 1 || field > 3) return Step::kStop;
      defined |= segment_bit(field);
      return operand(code, modrm, row->mask, 0);
    case BomberOp::kPopModrm:
      return pop_into_scratch() ? operand(code, modrm, row->mask, 0) : Step::kStop;
    case BomberOp::kGroup5:
      if (field == 0 || field == 1) {  // INC, DEC
        ++kinds[field == 0 ? kInc : kDec];
        mode = Mode::kReadModifyWrite;
        return operand(code, modrm, row->mask, 0);
      }
      if (field != 6) return Step::kStop;  // PUSH r/m16
      if (!stack.push(scratch)) return Step::kNoMemory;
      return operand(code, modrm, kAnyForm, 0);
    case BomberOp::kOperand:
      if (row->sets == Sets::kEs) defined |= segment_bit(kEs);
      if (row->sets == Sets::kDs) defined |= segment_bit(kDs);
      mode = row->mode;
      return operand(code, modrm, row->mask, row->size);
    default:
      return group(code, *row, modrm);
  }
}

}  // namespace

int16_t walk_commanderbomber(WalkerContext& context) {
  if (context.length < kMinimum) return kWalkTooShort;
  Bomber walker;
  if (!walker.stack.create()) return kWalkNoMemory;
  return walk_two_passes(context, walker, context.length - kFirstPassMargin);
}

}  // namespace scan
