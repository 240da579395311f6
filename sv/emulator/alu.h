// Arithmetic and logic with the 8086 flags.
#pragma once

#include <cstdint>

#include "sv/emulator/cpu.h"

namespace sv::emu {

// Operations of the ALU opcodes and of group 1, by opcode bits 3-5 or
// ModR/M reg.
enum AluOp : uint8_t { kAdd, kOr, kAdc, kSbb, kAnd, kSub, kXor, kCmp };

// The result of `a op b` for 1- or 2-byte operands, with CF PF AF ZF SF OF.
uint16_t arithmetic(Cpu& c, uint8_t op, int size, uint16_t a, uint16_t b);
// INC and DEC: the flags of ADD/SUB 1 except CF.
uint16_t incrementDecrement(Cpu& c, bool decrement, int size, uint16_t value);
// ZF, SF and PF of a result.
void setResultFlags(Cpu& c, int size, uint16_t result);

inline uint16_t sizeMask(int size) {
  return size == 1 ? 0x00FF : 0xFFFF;
}
inline uint16_t signBit(int size) {
  return size == 1 ? 0x0080 : 0x8000;
}

}  // namespace sv::emu
