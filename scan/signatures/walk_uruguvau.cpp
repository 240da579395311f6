// Uruguvau: the COM program is executed from its first byte with the
// values of the registers and a stack, through the decryptor's set-up
// arithmetic, up to its first decryption writes (ADD, OR, AND, SUB or XOR
// of AX into the code just ahead); a write that makes a LOOP opcode (E2)
// recognises the engine.
#include "scan/signatures/com_walk.h"
#include "scan/signatures/walker_tables.h"

namespace scan {
namespace {

using namespace walker;

constexpr size_t kMinimum = 350;
constexpr int kMaxJumps = 1;            // near jumps through E9 or a register
constexpr int kMaxMemoryOps = 4;        // instructions of the 01 family
constexpr ptrdiff_t kWriteReach = 350;  // a write lands at most this far past its ModR/M byte
constexpr uint16_t kLoadOffset = 0x100;
constexpr uint8_t kMark = 0xCC;
constexpr uint8_t kLoop = 0xE2;

// ADD OR AND SUB XOR (operations 0 1 4 5 6); ADC SBB CMP leave the value.
uint16_t arithmetic(uint8_t operation, uint16_t value, uint16_t operand) {
  switch (operation) {
    case 0:
      return static_cast<uint16_t>(value + operand);
    case 1:
      return value | operand;
    case 4:
      return value & operand;
    case 5:
      return static_cast<uint16_t>(value - operand);
    case 6:
      return value ^ operand;
    default:
      return value;
  }
}

// The decryption write's pointer register for [SI], [DI], [BX] with or
// without an 8-bit displacement, or -1.
int pointer_register(uint8_t modrm) {
  if (mod_of(modrm) > 1) return -1;
  switch (rm_of(modrm)) {
    case 4:
      return kSi;
    case 5:
      return kDi;
    case 7:
      return kBx;
    default:
      return -1;
  }
}

struct Uruguvau {
  uint16_t regs[8] = {0, 0, 0, 0, 0xFFFE, 0, 0, 0};
  EmulatedStack stack;
  ptrdiff_t cur = 0;    // offset of the next instruction from the pass's start
  ptrdiff_t start = 0;  // the lowest offset the walk may go back to
  int jumps = 0;
  int memory_ops = 0;
  bool done = false;

  void resume(ptrdiff_t offset) { cur = start = offset; }
  int16_t past_end() const { return kWalkNotRecognised; }

  static constexpr int kMaxRepeats = 40;
  bool ended(int16_t* result) const {
    *result = kWalkNotRecognised;
    return jumps > kMaxJumps || memory_ops > kMaxMemoryOps || cur < start;
  }
  int16_t stopped() const { return kWalkNotRecognised; }

  // The 01 family: only ADD, OR, AND, SUB, XOR of AX into [SI], [DI] or
  // [BX] (an 8-bit displacement only adds to the length), aimed at the
  // code from the ModR/M byte to 350 bytes past it.
  Step memory_op(const Code& code, uint8_t opcode) {
    if (!code.has(cur, 2)) return Step::kPastBytes;
    const uint8_t modrm = code[cur + 1];
    const ptrdiff_t length = 1 + modrm_bytes(modrm);
    if (!code.has(cur, static_cast<size_t>(length))) return Step::kPastBytes;
    if (!is_memory_form(modrm)) {
      ++memory_ops;
      cur += length;
      return Step::kNext;
    }
    const uint8_t operation = opcode >> 3;
    const int pointer = pointer_register(modrm);
    const bool writes = operation <= 1 || (operation >= 4 && operation <= 6);
    if (reg_of(modrm) != kAx || pointer < 0 || !writes || opcode == 0x85) return Step::kStop;
    const ptrdiff_t target = regs[pointer] - ptrdiff_t{kLoadOffset};
    if (target < cur + 1 || target > cur + 1 + kWriteReach) return Step::kStop;
    if (!code.has(target, 2)) return Step::kPastBytes;
    ++memory_ops;
    const uint16_t word = arithmetic(operation, code.word(target), regs[kAx]);
    code[target] = static_cast<uint8_t>(word);
    code[target + 1] = static_cast<uint8_t>(word >> 8);
    done = code[target] == kLoop || code[target + 1] == kLoop;
    cur += length;
    return Step::kNext;
  }

  // ModR/M rows without effect; the 81 and F6 F7 rows on a register.
  Step modrm_op(const Code& code, const UruguvauRow& row) {
    if (!code.has(cur, 2)) return Step::kPastBytes;
    const uint8_t modrm = code[cur + 1];
    if (!in_mask(modrm, row.mask)) return Step::kStop;
    const ptrdiff_t length = 1 + modrm_bytes(modrm) + row.size;
    if (!code.has(cur, static_cast<size_t>(length))) return Step::kPastBytes;
    if (row.op == UruguvauOp::kNotNeg && reg_of(modrm) != 2 && reg_of(modrm) != 3)
      return Step::kStop;
    if (row.op == UruguvauOp::kGroup1Imm)
      regs[rm_of(modrm)] = arithmetic(reg_of(modrm), regs[rm_of(modrm)], code.word(cur + 2));
    cur += length;
    return Step::kNext;
  }

  // Control transfers.  Near ones mark their opcode byte (CC is rejected),
  // so that none is taken twice.
  Step transfer(const Code& code, UruguvauOp op) {
    uint16_t value = 0;
    switch (op) {
      case UruguvauOp::kRet:
        code[cur] = kMark;
        if (!stack.pop(&value)) return Step::kStop;
        cur = value - ptrdiff_t{kLoadOffset};
        return Step::kNext;
      case UruguvauOp::kJmpNear:
        if (!code.has(cur, 3)) return Step::kPastBytes;
        code[cur] = kMark;
        ++jumps;
        cur = (cur + 3 + code.word(cur + 1)) & 0xFFFF;
        return Step::kNext;
      case UruguvauOp::kJmpShort:
        if (!code.has(cur, 2)) return Step::kPastBytes;
        if (code.disp8(cur + 1) < 0) return Step::kStop;
        cur += 2 + code[cur + 1];
        return Step::kNext;
      default: {  // FF: only JMP BX, SI or DI
        if (!code.has(cur, 2)) return Step::kPastBytes;
        code[cur] = kMark;
        const uint8_t modrm = code[cur + 1];
        const uint8_t r = rm_of(modrm);
        if (mod_of(modrm) != 3 || reg_of(modrm) != 4 || (r != kBx && r != kSi && r != kDi))
          return Step::kStop;
        ++jumps;
        cur = regs[r] - ptrdiff_t{kLoadOffset};
        return Step::kNext;
      }
    }
  }

  // The rows of one opcode byte and its immediate.
  Step simple(const Code& code, const UruguvauRow& row, uint8_t opcode) {
    if (!code.has(cur, row.size)) return Step::kPastBytes;
    uint16_t value = 0;
    switch (row.op) {
      case UruguvauOp::kAxImm:  // A9 (TEST) leaves AX
        if (opcode != 0xA9) regs[kAx] = arithmetic(opcode >> 3, regs[kAx], code.word(cur + 1));
        break;
      case UruguvauOp::kMovImm:
        regs[opcode & 7] = code.word(cur + 1);
        break;
      case UruguvauOp::kPush:
        if (!stack.push(regs[opcode & 7])) return Step::kNoMemory;
        break;
      case UruguvauOp::kPop:
        if (!stack.pop(&value)) return Step::kStop;
        regs[opcode & 7] = value;
        break;
      default:
        break;
    }
    cur += row.size;
    return Step::kNext;
  }

  Step execute(const Code& code) {
    const uint8_t opcode = code[cur];
    const UruguvauRow* row = kUruguvauTable.find(opcode);
    if (row == nullptr) return Step::kStop;
    switch (row->op) {
      case UruguvauOp::kMemoryOp:
        return memory_op(code, opcode);
      case UruguvauOp::kModrm:
      case UruguvauOp::kGroup1Imm:
      case UruguvauOp::kNotNeg:
        return modrm_op(code, *row);
      case UruguvauOp::kRet:
      case UruguvauOp::kJmpNear:
      case UruguvauOp::kJmpShort:
      case UruguvauOp::kJmpReg:
        return transfer(code, row->op);
      default:
        return simple(code, *row, opcode);
    }
  }
};

}  // namespace

int16_t walk_uruguvau(WalkerContext& context) {
  if (context.length < kMinimum) return kWalkTooShort;
  Uruguvau walker;
  if (!walker.stack.create()) return kWalkNoMemory;
  return walk_two_passes(context, walker, context.length);
}

}  // namespace scan
