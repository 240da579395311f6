// Data movement, conversions, flag instructions, IN and the no-operations.
#include "sv/emulator/alu.h"
#include "sv/emulator/handlers.h"

namespace sv::emu {

int unsupported(Cpu&) {
  return kStopUnsupported;
}

// Prefix bytes are consumed by the run loop and never dispatched.
int prefixByte(Cpu&) {
  return kStopUnsupported;
}

// 90 NOP; F0 LOCK and CC INT 3 act as one-byte no-operations.
int noOperation(Cpu&) {
  return 0;
}

// 88-8B: the class says which operand is the destination.
int moveRm(Cpu& c) {
  const int size = c.operandSize;
  Operand rm;
  const int stop = resolveRm(c, size, &rm);
  if (stop != 0) return stop;
  const Operand reg{nullptr, c.reg};
  if (c.accessClass == 1) {
    writeOperand(c, rm, size, readOperand(c, reg, size));
  } else {
    writeOperand(c, reg, size, readOperand(c, rm, size));
  }
  return 0;
}

// C6 C7: the immediate follows the displacement.
int moveImmediateRm(Cpu& c) {
  const int size = c.operandSize;
  Operand rm;
  const int stop = resolveRm(c, size, &rm);
  if (stop != 0) return stop;
  writeOperand(c, rm, size, modrmImmediate(c, size));
  return 0;
}

// B0-B7 byte registers, B8-BF word registers.
int moveRegImmediate(Cpu& c) {
  if (c.opcode < 0xB8) {
    setByteReg(c, c.opcode & 7, fetch(c, 1));
  } else {
    c.regs[c.opcode & 7] = fetchWord(c, 1);
  }
  return 0;
}

// A0-A3: AL/AX with a direct address, segment prefix honoured.
int moveDirect(Cpu& c) {
  const int size = c.operandSize;
  const Operand mem{mapOperand(c, c.segment, fetchWord(c, 1), size), 0};
  const Operand acc{nullptr, kAX};
  if (c.accessClass == 1) {
    writeOperand(c, mem, size, readOperand(c, acc, size));
  } else {
    writeOperand(c, acc, size, readOperand(c, mem, size));
  }
  return 0;
}

// 8C, 8E: ES, CS, SS, DS only; loading CS is unsupported.
int moveSegment(Cpu& c) {
  if (c.reg > 3 || (c.opcode == 0x8E && c.reg == 1)) return kStopUnsupported;
  Operand rm;
  const int stop = resolveRm(c, 2, &rm);
  if (stop != 0) return stop;
  const uint8_t sreg = static_cast<uint8_t>(kES + c.reg);
  if (c.opcode == 0x8C) {
    writeOperand(c, rm, 2, c.regs[sreg]);
  } else {
    c.regs[sreg] = readOperand(c, rm, 2);
  }
  return 0;
}

// 8D LEA: the 16-bit offset; a register operand leaves the register alone.
int loadEffectiveAddress(Cpu& c) {
  if (c.mod != 3) c.regs[c.reg] = effectiveOffset(c);
  return 0;
}

// C4 LES, C5 LDS: register forms are unsupported.
int loadFarPointer(Cpu& c) {
  if (c.mod == 3) return kStopUnsupported;
  Operand mem;
  const int stop = resolveRm(c, 4, &mem);
  if (stop != 0) return stop;
  c.regs[c.reg] = host::le16(mem.memory);
  c.regs[c.opcode == 0xC4 ? kES : kDS] = host::le16(mem.memory + 2);
  return 0;
}

int exchangeRm(Cpu& c) {
  const int size = c.operandSize;
  Operand rm;
  const int stop = resolveRm(c, size, &rm);
  if (stop != 0) return stop;
  const Operand reg{nullptr, c.reg};
  const uint16_t a = readOperand(c, rm, size);
  writeOperand(c, rm, size, readOperand(c, reg, size));
  writeOperand(c, reg, size, a);
  return 0;
}

int exchangeAx(Cpu& c) {
  const uint16_t a = c.regs[kAX];
  c.regs[kAX] = c.regs[c.opcode & 7];
  c.regs[c.opcode & 7] = a;
  return 0;
}

int convertByte(Cpu& c) {
  c.regs[kAX] = static_cast<uint16_t>(static_cast<int8_t>(byteReg(c, 0)));
  return 0;
}

int convertWord(Cpu& c) {
  c.regs[kDX] = (c.regs[kAX] & 0x8000) != 0 ? 0xFFFF : 0;
  return 0;
}

// D7 XLAT: AL = byte at segment:(BX + AL).
int translate(Cpu& c) {
  const auto offset = static_cast<uint16_t>(c.regs[kBX] + byteReg(c, 0));
  setByteReg(c, 0, *mapOperand(c, c.segment, offset, 1));
  return 0;
}

// E4 E5 EC ED: the port is ignored; AL or AX grows by 1.
int input(Cpu& c) {
  if (c.opcode == 0xE4 || c.opcode == 0xEC) {
    setByteReg(c, 0, static_cast<uint8_t>(byteReg(c, 0) + 1));
  } else {
    c.regs[kAX] = static_cast<uint16_t>(c.regs[kAX] + 1);
  }
  return 0;
}

// F5 CMC, F8 CLC, F9 STC, FA CLI, FB STI, FC CLD, FD STD.
int flagControl(Cpu& c) {
  switch (c.opcode) {
    case 0xF5: setFlag(c, kCF, !flag(c, kCF)); break;
    case 0xF8: setFlag(c, kCF, false); break;
    case 0xF9: setFlag(c, kCF, true); break;
    case 0xFA: setFlag(c, kIF, false); break;
    case 0xFB: setFlag(c, kIF, true); break;
    case 0xFC: setFlag(c, kDF, false); break;
    default: setFlag(c, kDF, true); break;
  }
  return 0;
}

// 9E SAHF: AH into the low flag byte, then the whole word masked as after POPF.
int storeAhFlags(Cpu& c) {
  const uint16_t low = byteReg(c, 4);
  c.flags = static_cast<uint16_t>(((c.flags & 0xFF00) | low | kLoadedFlagsOr) & kLoadedFlagsAnd);
  return 0;
}

int loadAhFlags(Cpu& c) {
  setByteReg(c, 4, static_cast<uint8_t>(c.flags));
  return 0;
}

}  // namespace sv::emu
