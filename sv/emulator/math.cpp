// Group 3 (TEST NOT NEG MUL IMUL DIV IDIV), shifts and rotates, and the
// decimal adjustments.
#include "sv/emulator/alu.h"
#include "sv/emulator/handlers.h"

namespace sv::emu {
namespace {

// Bytes multiply AL into AX, words AX into DX:AX; CF and OF are set together from the upper half,
// e.g. unsigned 0x80 times 2 gives 0x0100, so both are set.
void multiply(Cpu& c, int size, uint16_t source, bool isSigned) {
  uint32_t product = 0;
  if (size == 1) {
    product = isSigned ? static_cast<uint16_t>(static_cast<int8_t>(byteReg(c, 0)) *
                                                static_cast<int8_t>(source))
                       : uint32_t{byteReg(c, 0)} * static_cast<uint8_t>(source);
    c.regs[kAX] = static_cast<uint16_t>(product);
  } else {
    product = isSigned ? static_cast<uint32_t>(static_cast<int16_t>(c.regs[kAX]) *
                                               static_cast<int16_t>(source))
                       : uint32_t{c.regs[kAX]} * source;
    c.regs[kAX] = static_cast<uint16_t>(product);
    c.regs[kDX] = static_cast<uint16_t>(product >> 16);
  }
  const uint32_t upper = size == 1 ? product >> 8 : product >> 16;
  bool overflow = upper != 0;
  // For signed forms a nonzero upper half is ignored when the product is at or above 0xFF00 or
  // 0xFFFF0000, e.g. -1 times 1 gives 0xFFFF with CF and OF clear.
  if (isSigned) overflow = overflow && product < (size == 1 ? 0xFF00u : 0xFFFF0000u);
  setFlag(c, kCF, overflow);
  setFlag(c, kOF, overflow);
}

// The quotient is checked in wider arithmetic before anything is stored.
int divide(Cpu& c, int size, uint16_t source, bool isSigned) {
  // The dividend is AX for bytes and DX:AX for words, sign-extended into 64 bits for IDIV so no
  // division below can overflow.
  const int64_t dividend =
      size == 1 ? (isSigned ? int64_t{static_cast<int16_t>(c.regs[kAX])} : int64_t{c.regs[kAX]})
                : (isSigned ? int64_t{static_cast<int32_t>(uint32_t{c.regs[kDX]} << 16 | c.regs[kAX])}
                            : int64_t{uint32_t{c.regs[kDX]} << 16 | c.regs[kAX]});
  const int64_t divisor = isSigned ? (size == 1 ? int64_t{static_cast<int8_t>(source)}
                                                : int64_t{static_cast<int16_t>(source)})
                                   : int64_t{source};
  // A zero divisor stops the run before any register is written.
  if (divisor == 0) return kStopDivide;
  const int64_t quotient = dividend / divisor;
  const int64_t remainder = dividend % divisor;
  const int64_t low = isSigned ? (size == 1 ? -128 : -32768) : 0;
  const int64_t high = isSigned ? (size == 1 ? 127 : 32767) : (size == 1 ? 0xFF : 0xFFFF);
  // A quotient outside the destination's range also stops, e.g. unsigned AX 0x0200 by 2 gives
  // 0x100, above 0xFF.
  if (quotient < low || quotient > high) return kStopDivide;
  if (size == 1) {
    // Byte register index 0 is AL and 4 is AH, so the quotient goes to AL and the remainder to AH.
    setByteReg(c, 0, static_cast<uint8_t>(quotient));
    setByteReg(c, 4, static_cast<uint8_t>(remainder));
  } else {
    c.regs[kAX] = static_cast<uint16_t>(quotient);
    c.regs[kDX] = static_cast<uint16_t>(remainder);
  }
  return 0;
}

// One step of a rotate or shift; `op` is the ModR/M reg.
uint16_t shiftOnce(Cpu& c, uint8_t op, int size, uint16_t v) {
  const uint16_t top = signBit(size);
  const bool msb = (v & top) != 0;
  const bool lsb = (v & 1) != 0;
  const uint16_t carryIn = flag(c, kCF) ? 1 : 0;
  uint16_t r = 0;
  // Cases follow the ModR/M reg: ROL, ROR, RCL, RCR, SHL, SHR, SHL again for 6, and SAR by
  // default, which keeps the top bit.
  switch (op) {
    case 0: r = static_cast<uint16_t>(v << 1 | (msb ? 1 : 0)); setFlag(c, kCF, msb); break;
    case 1: r = static_cast<uint16_t>(v >> 1 | (lsb ? top : 0)); setFlag(c, kCF, lsb); break;
    case 2: r = static_cast<uint16_t>(v << 1 | carryIn); setFlag(c, kCF, msb); break;
    case 3: r = static_cast<uint16_t>(v >> 1 | (carryIn != 0 ? top : 0)); setFlag(c, kCF, lsb); break;
    case 4:
    case 6: r = static_cast<uint16_t>(v << 1); setFlag(c, kCF, msb); break;
    case 5: r = static_cast<uint16_t>(v >> 1); setFlag(c, kCF, lsb); break;
    default: r = static_cast<uint16_t>(v >> 1 | (msb ? top : 0)); setFlag(c, kCF, lsb); break;
  }
  return static_cast<uint16_t>(r & sizeMask(size));
}

// OF after a single-bit shift or rotate.
bool overflowAfterOne(const Cpu& c, uint8_t op, int size, uint16_t before, uint16_t after) {
  const uint16_t top = signBit(size);
  switch (op) {
    case 1:
    case 3: return ((after ^ (after << 1)) & top) != 0;  // the two top bits differ
    // SHR reports the operand's original top bit; SAR never overflows; the left forms compare the
    // new top bit with the CF just set.
    case 5: return (before & top) != 0;
    case 7: return false;
    default: return ((after & top) != 0) != flag(c, kCF);
  }
}

}  // namespace

// C0 C1 (count: the byte after the operand), D0 D1 (1), D2 D3 (CL); the
// count is taken modulo 32.
int shiftGroup(Cpu& c) {
  const int size = c.operandSize;
  Operand op;
  const int stop = resolveRm(c, size, &op);
  if (stop != 0) return stop;
  int count = 1;
  // The C0 C1 count sits after the ModR/M byte and displacement; D2 D3 take CL, byte register 1.
  if (c.opcode == 0xC0 || c.opcode == 0xC1) count = fetch(c, 2 + c.displacementBytes) & 31;
  if (c.opcode == 0xD2 || c.opcode == 0xD3) count = byteReg(c, 1) & 31;
  // A zero count returns only after the operand is resolved, so an unmapped memory operand still
  // stops the run.
  if (count == 0) return 0;
  const uint16_t before = readOperand(c, op, size);
  uint16_t value = before;
  for (int i = 0; i < count; ++i) value = shiftOnce(c, c.reg, size, value);
  // Only shifts (reg 4 to 7) get result flags; rotates change CF, and OF when the count is 1.
  if (c.reg >= 4) setResultFlags(c, size, value);
  if (count == 1) setFlag(c, kOF, overflowAfterOne(c, c.reg, size, before, value));
  writeOperand(c, op, size, value);
  return 0;
}

// F6 F7: TEST (reg 0, 1), NOT, NEG, MUL, IMUL, DIV, IDIV.
int group3(Cpu& c) {
  const int size = c.operandSize;
  Operand op;
  const int stop = resolveRm(c, size, &op);
  if (stop != 0) return stop;
  const uint16_t v = readOperand(c, op, size);
  switch (c.reg) {
    case 0:
    // TEST ANDs the operand with the immediate after the displacement; the result is not written
    // back.
    case 1: arithmetic(c, kAnd, size, v, modrmImmediate(c, size)); return 0;
    case 2: writeOperand(c, op, size, static_cast<uint16_t>(~v)); return 0;
    case 3: writeOperand(c, op, size, arithmetic(c, kSub, size, 0, v)); return 0;
    case 4: multiply(c, size, v, false); return 0;
    case 5: multiply(c, size, v, true); return 0;
    case 6: return divide(c, size, v, false);
    default: return divide(c, size, v, true);
  }
}

// 27 DAA, 2F DAS, 37 AAA, 3F AAS.
int decimalAdjust(Cpu& c) {
  uint8_t al = byteReg(c, 0);
  // Adjustment is needed when AF came in set or AL's low digit exceeds 9, judged on AL before any
  // change.
  const bool af = flag(c, kAF) || (al & 0x0F) > 9;
  if (c.opcode == 0x37 || c.opcode == 0x3F) {
    const int sign = c.opcode == 0x37 ? 1 : -1;
    if (af) {  // the 8086 way: AL and AH separately, no carry from AL into AH
      // e.g. AAA with AL 0x0B adds 6 to give 0x11, AH grows by 1, and the mask below leaves AL
      // 0x01.
      setByteReg(c, 0, static_cast<uint8_t>(al + sign * 6));
      setByteReg(c, 4, static_cast<uint8_t>(byteReg(c, 4) + sign));
    }
    setFlag(c, kAF, af);
    setFlag(c, kCF, af);
    setByteReg(c, 0, byteReg(c, 0) & 0x0F);
    return 0;
  }
  // The 8086 compares with 9F instead of 99 when AF came in set.
  const bool cf = flag(c, kCF) || al > (flag(c, kAF) ? 0x9F : 0x99);
  const int sign = c.opcode == 0x27 ? 1 : -1;
  if (af) al = static_cast<uint8_t>(al + sign * 6);
  // e.g. DAA with AL 0x9A and both flags clear sets af and cf, so AL becomes 0xA0 then 0x00 and CF
  // is set.
  if (cf) al = static_cast<uint8_t>(al + sign * 0x60);
  setByteReg(c, 0, al);
  setFlag(c, kAF, af);
  setFlag(c, kCF, cf);
  setResultFlags(c, 1, al);
  return 0;
}

// D4 AAM: a zero immediate stops the run.
int adjustAfterMultiply(Cpu& c) {
  const uint8_t base = fetch(c, 1);
  if (base == 0) return kStopAamZero;
  const uint8_t al = byteReg(c, 0);
  // e.g. AL 47 with base 10 gives AH 4 and AL 7.
  setByteReg(c, 4, static_cast<uint8_t>(al / base));
  setByteReg(c, 0, static_cast<uint8_t>(al % base));
  setResultFlags(c, 1, byteReg(c, 0));
  return 0;
}

// D5 AAD.
int adjustBeforeDivide(Cpu& c) {
  const auto al = static_cast<uint8_t>(byteReg(c, 4) * fetch(c, 1) + byteReg(c, 0));
  // Storing the byte into the whole AX clears AH, e.g. AH 4, AL 7 and immediate 10 give AX 47.
  c.regs[kAX] = al;
  setResultFlags(c, 1, al);
  return 0;
}

}  // namespace sv::emu
