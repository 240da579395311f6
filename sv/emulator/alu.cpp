// The instructions built directly on arithmetic and logic: the ALU
// opcodes, group 1, TEST, INC and DEC.
#include "sv/emulator/alu.h"

#include "sv/emulator/handlers.h"

namespace sv::emu {

namespace {

template <int kSize>
int aluAccOf(Cpu& c) {
  const uint8_t op = (c.opcode >> 3) & 7;
  const Operand acc{nullptr, kAX};
  const uint16_t imm = kSize == 1 ? fetch(c, 1) : fetchWord(c, 1);
  const uint16_t result = arithmeticOf<kSize>(c, op, readOperand(c, acc, kSize), imm);
  if (op != kCmp) writeOperand(c, acc, kSize, result);
  return 0;
}

}  // namespace

// 04-3D with AL/AX and an immediate.
int aluAcc(Cpu& c) {
  return c.operandSize == 1 ? aluAccOf<1>(c) : aluAccOf<2>(c);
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
  r = incrementDecrementOf<2>(c, c.opcode >= 0x48, r);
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
