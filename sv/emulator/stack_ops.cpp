// PUSH and POP in their forms, PUSHA/POPA and PUSHF/POPF.
#include "sv/emulator/cpu.h"
#include "sv/emulator/handlers.h"

namespace sv::emu {

// 06 0E 16 1E: ES CS SS DS by opcode bits 3-4.
int pushSeg(Cpu& c) {
  return push(c, c.regs[kES + ((c.opcode >> 3) & 3)]);
}

int popSeg(Cpu& c) {
  return pop(c, &c.regs[kES + ((c.opcode >> 3) & 3)]);
}

// 50-57: PUSH SP stores the value SP had before the push.
int pushReg(Cpu& c) {
  return push(c, c.regs[c.opcode & 7]);
}

// 58-5F: POP SP leaves SP equal to the popped value.
int popReg(Cpu& c) {
  uint16_t value = 0;
  const int stop = pop(c, &value);
  if (stop == 0) c.regs[c.opcode & 7] = value;
  return stop;
}

int pushAll(Cpu& c) {
  const uint16_t sp = c.regs[kSP];
  int stop = 0;
  for (uint8_t r = kAX; r <= kDI && stop == 0; ++r) stop = push(c, r == kSP ? sp : c.regs[r]);
  return stop;
}

// POPA discards the stored SP.
int popAll(Cpu& c) {
  int stop = 0;
  for (int r = kDI; r >= kAX && stop == 0; --r) {
    uint16_t value = 0;
    stop = pop(c, &value);
    if (stop == 0 && r != kSP) c.regs[r] = value;
  }
  return stop;
}

// 68 PUSH imm16, 6A PUSH imm8 sign-extended.
int pushImmediate(Cpu& c) {
  const uint16_t value = c.opcode == 0x68
                             ? fetchWord(c, 1)
                             : static_cast<uint16_t>(static_cast<int8_t>(fetch(c, 1)));
  return push(c, value);
}

// 8F POP r/m16: register forms are unsupported.
int popRm(Cpu& c) {
  if (c.mod == 3) return kStopUnsupported;
  uint16_t value = 0;
  int stop = pop(c, &value);
  Operand op;
  if (stop == 0) stop = resolveRm(c, 2, &op);
  if (stop == 0) writeOperand(c, op, 2, value);
  return stop;
}

int pushFlags(Cpu& c) {
  return push(c, c.flags);
}

int popFlags(Cpu& c) {
  uint16_t value = 0;
  const int stop = pop(c, &value);
  if (stop == 0) c.flags = static_cast<uint16_t>((value | kLoadedFlagsOr) & kLoadedFlagsAnd);
  return stop;
}

}  // namespace sv::emu
