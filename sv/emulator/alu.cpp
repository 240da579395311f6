// Arithmetic and logic with the 8086 flags, and the instructions built
// directly on them: the ALU opcodes, group 1, TEST, INC and DEC.
#include "sv/emulator/alu.h"

#include "sv/emulator/handlers.h"

namespace sv::emu {
namespace {

bool evenParity(uint8_t value) {
  value ^= static_cast<uint8_t>(value >> 4);
  value ^= static_cast<uint8_t>(value >> 2);
  value ^= static_cast<uint8_t>(value >> 1);
  return (value & 1) == 0;
}

// Flags of an addition or subtraction (carry-in included in `full`).
void setAddSubFlags(Cpu& c, int size, uint32_t a, uint32_t b, uint32_t full, bool subtract) {
  const uint16_t result = static_cast<uint16_t>(full & sizeMask(size));
  setResultFlags(c, size, result);
  setFlag(c, kCF, (full & (uint32_t{sizeMask(size)} + 1)) != 0);
  setFlag(c, kAF, ((a ^ b ^ full) & 0x10) != 0);
  const uint32_t overflow = subtract ? (a ^ b) & (a ^ full) : ~(a ^ b) & (a ^ full);
  setFlag(c, kOF, (overflow & signBit(size)) != 0);
}

void setLogicFlags(Cpu& c, int size, uint16_t result) {
  setResultFlags(c, size, result);
  setFlag(c, kCF, false);
  setFlag(c, kOF, false);
  setFlag(c, kAF, false);
}

}  // namespace

void setResultFlags(Cpu& c, int size, uint16_t result) {
  result &= sizeMask(size);
  setFlag(c, kZF, result == 0);
  setFlag(c, kSF, (result & signBit(size)) != 0);
  setFlag(c, kPF, evenParity(static_cast<uint8_t>(result)));
}

uint16_t arithmetic(Cpu& c, uint8_t op, int size, uint16_t a, uint16_t b) {
  const uint32_t carry = flag(c, kCF) ? 1 : 0;
  uint32_t full = 0;
  switch (op) {
    case kAdd: full = uint32_t{a} + b; break;
    case kAdc: full = uint32_t{a} + b + carry; break;
    case kSub:
    case kCmp: full = uint32_t{a} - b; break;
    case kSbb: full = uint32_t{a} - b - carry; break;
    case kOr: setLogicFlags(c, size, a | b); return static_cast<uint16_t>((a | b) & sizeMask(size));
    case kAnd: setLogicFlags(c, size, a & b); return static_cast<uint16_t>(a & b & sizeMask(size));
    default: setLogicFlags(c, size, a ^ b); return static_cast<uint16_t>((a ^ b) & sizeMask(size));
  }
  const bool subtract = op == kSub || op == kCmp || op == kSbb;
  setAddSubFlags(c, size, a, b, full, subtract);
  return static_cast<uint16_t>(full & sizeMask(size));
}

uint16_t incrementDecrement(Cpu& c, bool decrement, int size, uint16_t value) {
  const bool carry = flag(c, kCF);
  const uint16_t result = arithmetic(c, decrement ? kSub : kAdd, size, value, 1);
  setFlag(c, kCF, carry);
  return result;
}

// 00-3B with ModR/M: the class says which operand is the destination.
int aluRm(Cpu& c) {
  const int size = c.operandSize;
  Operand rm;
  const int stop = resolveRm(c, size, &rm);
  if (stop != 0) return stop;
  const Operand reg{nullptr, c.reg};
  const bool toRm = c.accessClass == 1;
  const Operand& dst = toRm ? rm : reg;
  const Operand& src = toRm ? reg : rm;
  const uint8_t op = (c.opcode >> 3) & 7;
  const uint16_t result = arithmetic(c, op, size, readOperand(c, dst, size), readOperand(c, src, size));
  if (op != kCmp) writeOperand(c, dst, size, result);
  return 0;
}

// 04-3D with AL/AX and an immediate.
int aluAcc(Cpu& c) {
  const int size = c.operandSize;
  const uint8_t op = (c.opcode >> 3) & 7;
  const Operand acc{nullptr, kAX};
  const uint16_t imm = size == 1 ? fetch(c, 1) : fetchWord(c, 1);
  const uint16_t result = arithmetic(c, op, size, readOperand(c, acc, size), imm);
  if (op != kCmp) writeOperand(c, acc, size, result);
  return 0;
}

// 80-83: r/m op immediate; 83 sign-extends its byte.
int group1(Cpu& c) {
  const int size = c.operandSize;
  Operand dst;
  const int stop = resolveRm(c, size, &dst);
  if (stop != 0) return stop;
  uint16_t imm = modrmImmediate(c, c.opcode == 0x81 ? 2 : 1);
  if (c.opcode == 0x83) imm = static_cast<uint16_t>(static_cast<int8_t>(imm));
  const uint16_t result = arithmetic(c, c.reg, size, readOperand(c, dst, size), imm);
  if (c.reg != kCmp) writeOperand(c, dst, size, result);
  return 0;
}

int testRm(Cpu& c) {
  const int size = c.operandSize;
  Operand rm;
  const int stop = resolveRm(c, size, &rm);
  if (stop != 0) return stop;
  arithmetic(c, kAnd, size, readOperand(c, rm, size), readOperand(c, Operand{nullptr, c.reg}, size));
  return 0;
}

int testAccumulator(Cpu& c) {
  const int size = c.operandSize;
  const uint16_t imm = size == 1 ? fetch(c, 1) : fetchWord(c, 1);
  arithmetic(c, kAnd, size, readOperand(c, Operand{nullptr, kAX}, size), imm);
  return 0;
}

// 40-47 INC r16, 48-4F DEC r16.
int incDecReg(Cpu& c) {
  uint16_t& r = c.regs[c.opcode & 7];
  r = incrementDecrement(c, c.opcode >= 0x48, 2, r);
  return 0;
}

// FE /0 /1 (and FF /0 /1): INC, DEC r/m; other FE forms are unsupported.
int groupFE(Cpu& c) {
  if (c.reg > 1) return kStopUnsupported;
  const int size = c.operandSize;
  Operand op;
  const int stop = resolveRm(c, size, &op);
  if (stop != 0) return stop;
  writeOperand(c, op, size, incrementDecrement(c, c.reg == 1, size, readOperand(c, op, size)));
  return 0;
}

}  // namespace sv::emu
