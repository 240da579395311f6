// Arithmetic and logic with the 8086 flags, and the handlers of the ALU
// opcodes with a ModR/M byte.  The flags of a result are
// composed in one value and stored once; ZF, SF and PF of a byte come from
// a table.
#pragma once

#include <array>
#include <cstdint>

#include "sv/emulator/cpu.h"

namespace sv::emu {

// Operations of the ALU opcodes and of group 1, by opcode bits 3-5 or
// ModR/M reg.
enum AluOp : uint8_t { kAdd, kOr, kAdc, kSbb, kAnd, kSub, kXor, kCmp };

inline constexpr uint16_t kStatusFlags = kCF | kPF | kAF | kZF | kSF | kOF;

constexpr uint16_t sizeMask(int size) {
  return size == 1 ? 0x00FF : 0xFFFF;
}
constexpr uint16_t signBit(int size) {
  return size == 1 ? 0x0080 : 0x8000;
}

// ZF, SF and PF of every byte value.
inline constexpr std::array<uint8_t, 256> kByteResultFlags = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned ones = 0;
    for (unsigned b = v; b != 0; b >>= 1) ones += b & 1;
    table[v] = static_cast<uint8_t>((v == 0 ? kZF : 0) | ((v & 0x80) != 0 ? kSF : 0) |
                                    ((ones & 1) == 0 ? kPF : 0));
  }
  return table;
}();

// ZF, SF and PF of a result (PF from its low byte).
inline uint16_t resultFlags(int size, uint16_t result) {
  if (size == 1) return kByteResultFlags[result & 0xFF];
  return static_cast<uint16_t>((kByteResultFlags[result & 0xFF] & kPF) | (result == 0 ? kZF : 0) |
                               ((result & 0x8000) != 0 ? kSF : 0));
}

// Replaces the flags in `which` by `bits`.
inline void setFlags(Cpu& c, uint16_t which, uint16_t bits) {
  c.flags = static_cast<uint16_t>((c.flags & ~which) | bits);
}

// ZF, SF and PF of a result.
inline void setResultFlags(Cpu& c, int size, uint16_t result) {
  setFlags(c, kZF | kSF | kPF, resultFlags(size, result & sizeMask(size)));
}

// The result of `a kOp b` for operands of kSize bytes, with CF PF AF ZF SF
// OF (logic operations clear CF, AF and OF).
template <int kSize, uint8_t kOp>
inline uint16_t arithmeticOp(Cpu& c, uint16_t a, uint16_t b) {
  constexpr uint16_t kMask = sizeMask(kSize);
  constexpr uint32_t kCarry = uint32_t{kMask} + 1;
  constexpr uint16_t kSign = signBit(kSize);
  if constexpr (kOp == kOr || kOp == kAnd || kOp == kXor) {
    const uint16_t result = static_cast<uint16_t>((kOp == kOr ? a | b : kOp == kAnd ? a & b : a ^ b) & kMask);
    setFlags(c, kStatusFlags, resultFlags(kSize, result));
    return result;
  } else {
    constexpr bool kSubtract = kOp == kSub || kOp == kCmp || kOp == kSbb;
    const uint32_t carryIn = kOp == kAdc || kOp == kSbb ? (c.flags & kCF) : 0;
    const uint32_t full = kSubtract ? uint32_t{a} - b - carryIn : uint32_t{a} + b + carryIn;
    const auto result = static_cast<uint16_t>(full & kMask);
    const uint32_t overflow = kSubtract ? (a ^ b) & (a ^ full) : ~(a ^ b) & (a ^ full);
    const uint16_t bits = static_cast<uint16_t>(
        resultFlags(kSize, result) | ((full & kCarry) != 0 ? kCF : 0) | ((a ^ b ^ full) & kAF) |
        ((overflow & kSign) != 0 ? kOF : 0));
    setFlags(c, kStatusFlags, bits);
    return result;
  }
}

// The same with the operation chosen at run time.
template <int kSize>
inline uint16_t arithmeticOf(Cpu& c, uint8_t op, uint16_t a, uint16_t b) {
  switch (op) {
    case kAdd: return arithmeticOp<kSize, kAdd>(c, a, b);
    case kOr: return arithmeticOp<kSize, kOr>(c, a, b);
    case kAdc: return arithmeticOp<kSize, kAdc>(c, a, b);
    case kSbb: return arithmeticOp<kSize, kSbb>(c, a, b);
    case kAnd: return arithmeticOp<kSize, kAnd>(c, a, b);
    case kSub: return arithmeticOp<kSize, kSub>(c, a, b);
    case kXor: return arithmeticOp<kSize, kXor>(c, a, b);
    default: return arithmeticOp<kSize, kCmp>(c, a, b);
  }
}

// The same for 1- or 2-byte operands.
inline uint16_t arithmetic(Cpu& c, uint8_t op, int size, uint16_t a, uint16_t b) {
  return size == 1 ? arithmeticOf<1>(c, op, a, b) : arithmeticOf<2>(c, op, a, b);
}

// INC and DEC: the flags of ADD/SUB 1 except CF.  With 1 as the second
// operand AF is bit 4 of value ^ result, and OF is set exactly when the
// result is the sign bit (INC) or the value just below it (DEC).
template <int kSize>
inline uint16_t incrementDecrementOf(Cpu& c, bool decrement, uint16_t value) {
  constexpr uint16_t kSign = signBit(kSize);
  const auto result = static_cast<uint16_t>((decrement ? value - 1 : value + 1) & sizeMask(kSize));
  const uint16_t overflowAt = decrement ? kSign - 1 : kSign;
  setFlags(c, kStatusFlags & ~kCF,
           static_cast<uint16_t>(resultFlags(kSize, result) | ((value ^ result) & kAF) |
                                 (result == overflowAt ? kOF : 0)));
  return result;
}

inline uint16_t incrementDecrement(Cpu& c, bool decrement, int size, uint16_t value) {
  return size == 1 ? incrementDecrementOf<1>(c, decrement, value)
                   : incrementDecrementOf<2>(c, decrement, value);
}

// 00-3B with ModR/M, one handler per opcode: bits 3-5 give the operation,
// bit 0 the size and bit 1 the destination (clear: the r/m operand).  The
// operation between the r/m operand and the ModR/M reg register:
template <uint8_t kOpcode>
inline int aluWith(Cpu& c, Operand rm) {
  constexpr int kSize = (kOpcode & 1) + 1;
  constexpr uint8_t kOp = (kOpcode >> 3) & 7;
  const Operand reg{nullptr, c.reg};
  const Operand dst = (kOpcode & 2) == 0 ? rm : reg;
  const Operand src = (kOpcode & 2) == 0 ? reg : rm;
  const uint16_t result =
      arithmeticOp<kSize, kOp>(c, readOperand(c, dst, kSize), readOperand(c, src, kSize));
  if constexpr (kOp != kCmp) writeOperand(c, dst, kSize, result);
  return 0;
}

template <uint8_t kOpcode>
#if defined(__GNUC__)
[[gnu::noinline]]
#endif
int aluRmMemory(Cpu& c) {
  Operand rm;
  const int stop = resolveMemory(c, (kOpcode & 1) + 1, &rm);
  return stop != 0 ? stop : aluWith<kOpcode>(c, rm);
}

// Register forms, the common ones, stay clear of the memory map.
template <uint8_t kOpcode>
int aluRm(Cpu& c) {
  return c.mod != 3 ? aluRmMemory<kOpcode>(c) : aluWith<kOpcode>(c, Operand{nullptr, c.rm});
}

}  // namespace sv::emu
