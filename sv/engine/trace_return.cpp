// Return analysis of the entry tracer: where a RET or RETF at the entry
// goes, from the values the code before it pushed.  The recorded
// instructions are replayed from the last to the first into value records,
// the records are resolved, and the pushed words are read off.

#include "sv/core/job.h"
#include "sv/engine/trace.h"

namespace sv::trace {
namespace {

// Register numbers of value records.
constexpr int kRegAx = 0;
constexpr int kRegBp = 5;
constexpr int kRegSegment = 0x40;  // | segment register number * 8 (ES CS SS DS)
constexpr int kRegPop = 240;
constexpr int kRegMemory = 253;  // a value from memory or a LEA
constexpr int kRegConstant = 254;
constexpr int kRegPushed = 255;  // a pushed immediate or memory word

// Operations.
constexpr uint8_t kOpMove = 0;
constexpr uint8_t kOpAdd = 1;
constexpr uint8_t kOpSubtract = 2;
constexpr uint8_t kOpXor = 6;
constexpr uint8_t kOpMask = 0x0F;
constexpr uint8_t kLowByte = 0x20;
constexpr uint8_t kHighByte = 0x40;
constexpr uint8_t kStackSlot = 255;

// States.
constexpr uint8_t kResolved = 1;
constexpr uint8_t kCopy = 2;
constexpr uint8_t kPlaceholder = 0x82;
constexpr uint8_t kPlaceholderBit = 0x80;

constexpr uint8_t kNone = 255;

struct ValueRecord {
  int16_t reg;
  uint16_t value;
  uint8_t op;
  uint8_t target;  // index of the record the value flows into, kNone
  uint8_t state;
};

struct ValueTable {
  ValueRecord records[kMaxValueRecords];
  int count = 0;

  // Most recently added record of a register, or kNone.
  uint8_t latest(int reg) const {
    for (int i = count - 1; i >= 0; --i) {
      if (records[i].reg == reg) return static_cast<uint8_t>(i);
    }
    return kNone;
  }
  // Index of the added record, or -1 when the table is full.
  int add(int reg, uint16_t value, uint8_t op, uint8_t target, uint8_t state) {
    if (count == kMaxValueRecords) return -1;
    records[count] = {static_cast<int16_t>(reg), value, op, target, state};
    return count++;
  }
};

// Byte registers: AL CL DL BL AH CH DH BH are halves of AX CX DX BX.
int wordOf(int byteReg) {
  return byteReg & 3;
}
uint8_t halfOf(int byteReg) {
  return byteReg >= 4 ? kHighByte : kLowByte;
}
int segmentReg(int number) {
  return kRegSegment | (number & 3) * 8;
}

// Operands of a two-operand ModR/M instruction in the processor's sense.
struct Operands {
  int destination;  // word register (or segment register record number)
  int source;
  uint8_t half;  // byte half of the destination, 0 for words
  bool sameRegister;
};

Operands registerOperands(const Instruction& instruction) {
  const uint8_t op = instruction.opcode;
  const bool byteForm = (op & 1) == 0;
  const bool toReg = (op & 2) != 0;  // 8A 8B 32 33 02 03: destination is reg
  const int dst = toReg ? instruction.reg : instruction.rm;
  const int src = toReg ? instruction.rm : instruction.reg;
  if (!byteForm) return {dst, src, 0, dst == src};
  return {wordOf(dst), wordOf(src), halfOf(dst), dst == src};
}

struct Replay {
  const CodeView& code;
  ValueTable& table;
  bool failed = false;

  void add(int reg, uint16_t value, uint8_t op, uint8_t target, uint8_t state) {
    if (table.add(reg, value, op, target, state) < 0) failed = true;
  }
  // A placeholder for reg's value, followed by an operation record on it.
  void addCombined(int reg, uint8_t latest, int otherReg, uint16_t value, uint8_t op,
                   uint8_t state) {
    const int placeholder = table.add(reg, 0, kOpMove, latest, kPlaceholder);
    if (placeholder < 0) {
      failed = true;
      return;
    }
    add(otherReg, value, op, static_cast<uint8_t>(placeholder), state);
  }

  void replay(const Instruction& instruction);
  void oneByte(const Instruction& instruction);
  void registerForm(const Instruction& instruction);
  void memoryForm(const Instruction& instruction);
  void immediateGroup(const Instruction& instruction);
};

void Replay::oneByte(const Instruction& instruction) {
  const uint8_t op = instruction.opcode;
  const uint16_t imm = instruction.immediate;
  if (op >= 0x50 && op <= 0x57) {
    add(op - 0x50, 0, kStackSlot, table.latest(op - 0x50), kCopy);
  } else if (op == 0x06 || op == 0x0E || op == 0x16 || op == 0x1E) {
    const int reg = segmentReg(op >> 3);
    add(reg, 0, kStackSlot, table.latest(reg), kResolved);
  } else if (op == 0x68) {
    add(kRegPushed, imm, kStackSlot, kNone, kResolved);
  } else if (op == 0x6A) {
    add(kRegPushed, static_cast<uint16_t>(static_cast<int8_t>(imm)), kStackSlot, kNone, kResolved);
  } else if (op == 0x07 || op == 0x17 || op == 0x1F) {
    add(kRegPop, 0, kStackSlot, kNone, kResolved);
  } else if (op >= 0xB0 && op <= 0xB7) {
    const uint8_t latest = table.latest(wordOf(op - 0xB0));
    if (latest != kNone) {
      add(kRegConstant, imm, kOpMove | halfOf(op - 0xB0), latest, kResolved);
    }
  } else if (op >= 0xB8 && op <= 0xBF) {
    const uint8_t latest = table.latest(op - 0xB8);
    if (latest != kNone) add(kRegConstant, imm, kOpMove, latest, kResolved);
  } else if (op == 0x34 || op == 0x35 || op == 0x04 || op == 0x05) {
    const uint8_t latest = table.latest(kRegAx);
    if (latest == kNone) return;
    const uint8_t half = op == 0x34 || op == 0x04 ? kLowByte : 0;
    if (op == 0x34 || op == 0x35) {
      add(kRegAx, imm, kOpXor | half, latest, kResolved);
    } else {
      addCombined(kRegAx, latest, kRegConstant, imm, kOpAdd | half, kResolved);
    }
  }
}

// 80-83 with a register operand: XOR (/6, 80 81 only) and ADD (/0).
void Replay::immediateGroup(const Instruction& instruction) {
  const uint8_t op = instruction.opcode;
  const int reg = instruction.reg;
  const bool byteForm = op == 0x80 || op == 0x82;
  const int rm = byteForm ? wordOf(instruction.rm) : instruction.rm;
  const uint8_t half = byteForm ? halfOf(instruction.rm) : 0;
  uint16_t imm = instruction.immediate;
  if (op == 0x83) imm = static_cast<uint16_t>(static_cast<int8_t>(imm));
  const uint8_t latest = table.latest(rm);
  if (latest == kNone) return;
  if (reg == 6 && op <= 0x81) {
    add(kRegConstant, imm, kOpXor | half, latest, kResolved);
  } else if (reg == 0) {
    const int immReg = op >= 0x82 ? kRegMemory : kRegConstant;
    addCombined(rm, latest, immReg, imm, kOpAdd | half, kResolved);
  }
}

// ModR/M forms with a register operand (mod 3).
void Replay::registerForm(const Instruction& instruction) {
  const uint8_t op = instruction.opcode;
  if (op >= 0x88 && op <= 0x8B) {
    const Operands o = registerOperands(instruction);
    const uint8_t latest = table.latest(o.destination);
    if (latest != kNone) add(o.source, 0, kOpMove | o.half, latest, kCopy);
  } else if (op == 0x8C || op == 0x8E) {
    const int dst = op == 0x8C ? instruction.rm : segmentReg(instruction.reg);
    const int src = op == 0x8C ? segmentReg(instruction.reg) : instruction.rm;
    const uint8_t latest = table.latest(dst);
    if (latest != kNone) add(src, 0, kOpMove, latest, kCopy);
  } else if (op >= 0x30 && op <= 0x33) {
    const Operands o = registerOperands(instruction);
    const uint8_t latest = table.latest(o.destination);
    if (latest == kNone) return;
    if (o.sameRegister) {
      add(kRegConstant, 0, kOpMove | o.half, latest, kResolved);
    } else {
      add(o.source, 0, kOpXor | o.half, latest, kCopy);
    }
  } else if (op >= 0x80 && op <= 0x83) {
    immediateGroup(instruction);
  } else if (op <= 0x03) {
    const Operands o = registerOperands(instruction);
    const uint8_t latest = table.latest(o.destination);
    if (latest != kNone) {
      addCombined(o.destination, latest, o.source, 0, kOpAdd | o.half, kPlaceholder);
    }
  } else if ((op == 0xFE || op == 0xFF) && instruction.reg == 0) {
    const int rm = instruction.rm;
    const int dst = op == 0xFE ? wordOf(rm) : rm;
    const uint8_t latest = table.latest(dst);
    if (latest != kNone) {
      add(kRegConstant, 1, kOpAdd | (op == 0xFE ? halfOf(rm) : 0), latest, kResolved);
    }
  }
}

// ModR/M forms with a memory operand: PUSH [disp16], ADD reg,[disp16], LEA.
// A word read from memory must lie inside the loaded bytes.
void Replay::memoryForm(const Instruction& instruction) {
  const uint8_t op = instruction.opcode;
  const int reg = instruction.reg;
  const uint16_t disp = instruction.displacement;
  const int64_t wordAt = comOffset(disp);
  if (op == 0xFF && reg == 6 && instruction.direct) {
    if (!code.contains(wordAt, 2)) {
      failed = true;
    } else {
      add(kRegPushed, code.word(wordAt), kStackSlot, kNone, kResolved);
    }
  } else if ((op == 0x02 || op == 0x03) && instruction.direct) {
    const int dst = op == 0x02 ? wordOf(reg) : reg;
    const uint8_t latest = table.latest(dst);
    if (latest == kNone) return;
    if (!code.contains(wordAt, 2)) {
      failed = true;
      return;
    }
    const uint8_t half = op == 0x02 ? halfOf(reg) : 0;
    addCombined(dst, latest, kRegMemory, code.word(wordAt), kOpAdd | half, kResolved);
  } else if (op == 0x8D && (instruction.mod == 2 || instruction.direct)) {
    const uint8_t latest = table.latest(reg);
    if (latest == kNone) return;
    const int move = table.add(kRegMemory, disp, kOpMove, latest, kResolved);
    if (move < 0) {
      failed = true;
    } else if (instruction.mod == 2) {
      add(instruction.rm == 6 ? kRegBp : kRegMemory, 0, kOpAdd, static_cast<uint8_t>(move), kCopy);
    }
  }
}

void Replay::replay(const Instruction& instruction) {
  if (!instruction.hasModrm) {
    oneByte(instruction);
  } else if (instruction.mod == 3) {
    registerForm(instruction);
  } else {
    memoryForm(instruction);
  }
}

uint16_t combine(uint16_t into, uint16_t value, uint8_t op) {
  const uint8_t kind = op & kOpMask;
  auto apply = [kind](unsigned a, unsigned b) -> unsigned {
    switch (kind) {
      case kOpAdd:
        return a + b;
      case kOpSubtract:
        return a - b;
      case kOpXor:
        return a ^ b;
      default:
        return b;  // move
    }
  };
  if (op & kLowByte) {
    return static_cast<uint16_t>((into & 0xFF00) | (apply(into & 0xFF, value & 0xFF) & 0xFF));
  }
  if (op & kHighByte) {
    return static_cast<uint16_t>((into & 0x00FF) | (apply(into >> 8, value & 0xFF) & 0xFF) << 8);
  }
  return static_cast<uint16_t>(apply(into, value));
}

void markResolved(ValueRecord& record) {
  record.state = static_cast<uint8_t>((record.state & 0xF0) | kResolved);
}

// A move (a stack slot's word counts as one) from record `from`: written
// into a stack slot or placeholder, added into an add record, else passed
// on along the chain.  A chain that ends at a record without a target drops
// the move.  Targets always have lower indexes, so the walk ends.
void resolveMove(ValueTable& table, const ValueRecord& from) {
  const uint8_t op = from.op == kStackSlot ? kOpMove : from.op;
  bool direct = true;
  for (uint8_t t = from.target; t != kNone; t = table.records[t].target, direct = false) {
    ValueRecord& target = table.records[t];
    if (target.op == kStackSlot) {
      target.value = from.value;
    } else if (target.state & kPlaceholderBit) {
      target.value = combine(target.value, from.value, op);
    } else if ((target.op & kOpMask) == kOpAdd) {
      target.value = combine(target.value, from.value, kOpAdd | (op & (kLowByte | kHighByte)));
    } else {
      continue;
    }
    if (direct) markResolved(target);
    return;
  }
}

void resolve(ValueTable& table) {
  for (int i = table.count - 1; i >= 0; --i) {
    ValueRecord& record = table.records[i];
    if (record.reg & kRegSegment) record.state = kResolved;
    if ((record.state & 0x0F) != kResolved || record.target == kNone) continue;
    const uint8_t kind = record.op & kOpMask;
    if (record.op == kStackSlot || kind == kOpMove) {
      resolveMove(table, record);
    } else {
      ValueRecord& target = table.records[record.target];
      target.value = combine(target.value, record.value, record.op);
      markResolved(target);
    }
  }
}

// The pushed words from the top of the stack down; returns how many (<= 2).
int readStack(const ValueTable& table, uint16_t* values, int wanted) {
  int pops = 0;
  int found = 0;
  for (int i = 0; i < table.count && found < wanted; ++i) {
    const ValueRecord& record = table.records[i];
    if (record.reg == kRegPop) {
      ++pops;
    } else if (record.op == kStackSlot && (record.state & 0x0F) == kResolved) {
      if (pops > 0) {
        --pops;
      } else {
        values[found++] = record.value;
      }
    }
  }
  return found;
}

}  // namespace

ReturnOutcome analyseReturn(const ScanJob& job, const CodeView& code, const Instruction* recorded,
                            int count, uint8_t returnOpcode, bool intSeen, int32_t* target) {
  ValueTable table;
  Replay replay{code, table};
  for (int i = count - 1; i >= 0 && !replay.failed; --i) replay.replay(recorded[i]);
  *target = 0;
  if (replay.failed) return ReturnOutcome::kFailed;
  resolve(table);
  const int wanted = returnOpcode == 0xC3 ? 1 : 2;
  uint16_t values[2] = {0, 0};
  if (readStack(table, values, wanted) < wanted) {
    return intSeen ? ReturnOutcome::kNotComputed : ReturnOutcome::kFailed;
  }
  *target = values[1] * 16 + values[0] - 0x100;
  if (job.runFlags & kRunExeFormat) *target += 0x100;
  return ReturnOutcome::kComputed;
}

}  // namespace sv::trace
