// The opcode table: for every opcode byte its base length (0 when the
// length follows from the ModR/M byte, and for unsupported opcodes), whether
// a ModR/M byte follows, the operand size in bytes, the access class of its
// memory operand (1 destination, 2 read, 4 compared, 3 immediate push) and
// its handler.  The dispatch is this table; the run loop indexes it by the
// opcode byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sv/emulator/alu.h"
#include "sv/emulator/handlers.h"

namespace sv::emu {

// One row of the dispatch table; decode in the run loop copies operandSize and accessClass into
// the Cpu record for the handler, and takes the instruction length from baseLength or, for ModR/M
// rows, from the length tables built from modrmImmediateBytes and displacementBytes.
struct OpcodeRow {
  // Must equal the row's index in kOpcodeTable; opcodeTableConsistent rejects the table at compile
  // time otherwise.
  uint8_t opcode;
  // Full length in bytes including the opcode and any immediate, e.g. 0x05 is 3 (opcode plus a
  // 16-bit immediate) and 0x04 is 2. The run loop's plain length table turns 0 into 1, so an
  // unsupported opcode still counts as a one-byte instruction.
  uint8_t baseLength;
  // When set, baseLength must be 0 and the length is 2 plus the displacement the ModR/M byte
  // implies plus the immediate from modrmImmediateBytes.
  bool modrm;
  // At most 2. Decode copies it into the record, where the string handlers take it as the element
  // size and as the pointer step; rows that do not need a size carry 0.
  uint8_t operandSize;
  // At most 4. Prefix, jump, call and return rows carry 0.
  uint8_t accessClass;
  // Called with the Cpu after decoding; a nonzero return ends the run with that code before the
  // instruction is counted or the window moves on.
  Handler handler;
};

// Rows must stay in opcode order with no gap, because the run loop indexes this array directly by
// the opcode byte and the static_assert below checks every row against its index.
inline constexpr OpcodeRow kOpcodeTable[256] = {
    {0x00, 0, true , 1, 1, aluRm<0x00>},
    {0x01, 0, true , 2, 1, aluRm<0x01>},
    {0x02, 0, true , 1, 2, aluRm<0x02>},
    {0x03, 0, true , 2, 2, aluRm<0x03>},
    {0x04, 2, false, 1, 2, aluAcc},
    {0x05, 3, false, 2, 2, aluAcc},
    {0x06, 1, false, 0, 2, pushSeg},
    {0x07, 1, false, 0, 2, popSeg},
    {0x08, 0, true , 1, 1, aluRm<0x08>},
    {0x09, 0, true , 2, 1, aluRm<0x09>},
    {0x0A, 0, true , 1, 2, aluRm<0x0A>},
    {0x0B, 0, true , 2, 2, aluRm<0x0B>},
    {0x0C, 2, false, 1, 2, aluAcc},
    {0x0D, 3, false, 2, 2, aluAcc},
    {0x0E, 1, false, 0, 2, pushSeg},
    {0x0F, 0, false, 0, 0, unsupported},
    {0x10, 0, true , 1, 1, aluRm<0x10>},
    {0x11, 0, true , 2, 1, aluRm<0x11>},
    {0x12, 0, true , 1, 2, aluRm<0x12>},
    {0x13, 0, true , 2, 2, aluRm<0x13>},
    {0x14, 2, false, 1, 2, aluAcc},
    {0x15, 3, false, 2, 2, aluAcc},
    {0x16, 1, false, 0, 2, pushSeg},
    {0x17, 1, false, 0, 2, popSeg},
    {0x18, 0, true , 1, 1, aluRm<0x18>},
    {0x19, 0, true , 2, 1, aluRm<0x19>},
    {0x1A, 0, true , 1, 2, aluRm<0x1A>},
    {0x1B, 0, true , 2, 2, aluRm<0x1B>},
    {0x1C, 2, false, 1, 2, aluAcc},
    {0x1D, 3, false, 2, 2, aluAcc},
    {0x1E, 1, false, 0, 2, pushSeg},
    {0x1F, 1, false, 0, 2, popSeg},
    {0x20, 0, true , 1, 1, aluRm<0x20>},
    {0x21, 0, true , 2, 1, aluRm<0x21>},
    {0x22, 0, true , 1, 2, aluRm<0x22>},
    {0x23, 0, true , 2, 2, aluRm<0x23>},
    {0x24, 2, false, 1, 2, aluAcc},
    {0x25, 3, false, 2, 2, aluAcc},
    {0x26, 1, false, 0, 0, prefixByte},
    {0x27, 1, false, 0, 2, decimalAdjust},
    {0x28, 0, true , 1, 1, aluRm<0x28>},
    {0x29, 0, true , 2, 1, aluRm<0x29>},
    {0x2A, 0, true , 1, 2, aluRm<0x2A>},
    {0x2B, 0, true , 2, 2, aluRm<0x2B>},
    {0x2C, 2, false, 1, 2, aluAcc},
    {0x2D, 3, false, 2, 2, aluAcc},
    {0x2E, 1, false, 0, 0, prefixByte},
    {0x2F, 1, false, 0, 2, decimalAdjust},
    {0x30, 0, true , 1, 1, aluRm<0x30>},
    {0x31, 0, true , 2, 1, aluRm<0x31>},
    {0x32, 0, true , 1, 2, aluRm<0x32>},
    {0x33, 0, true , 2, 2, aluRm<0x33>},
    {0x34, 2, false, 1, 2, aluAcc},
    {0x35, 3, false, 2, 2, aluAcc},
    {0x36, 1, false, 0, 0, prefixByte},
    {0x37, 1, false, 0, 2, decimalAdjust},
    {0x38, 0, true , 1, 1, aluRm<0x38>},
    {0x39, 0, true , 2, 1, aluRm<0x39>},
    {0x3A, 0, true , 1, 2, aluRm<0x3A>},
    {0x3B, 0, true , 2, 2, aluRm<0x3B>},
    {0x3C, 2, false, 1, 2, aluAcc},
    {0x3D, 3, false, 2, 2, aluAcc},
    {0x3E, 1, false, 0, 0, prefixByte},
    {0x3F, 1, false, 0, 2, decimalAdjust},
    {0x40, 1, false, 2, 2, incDecReg},
    {0x41, 1, false, 2, 2, incDecReg},
    {0x42, 1, false, 2, 2, incDecReg},
    {0x43, 1, false, 2, 2, incDecReg},
    {0x44, 1, false, 2, 2, incDecReg},
    {0x45, 1, false, 2, 2, incDecReg},
    {0x46, 1, false, 2, 2, incDecReg},
    {0x47, 1, false, 2, 2, incDecReg},
    {0x48, 1, false, 2, 2, incDecReg},
    {0x49, 1, false, 2, 2, incDecReg},
    {0x4A, 1, false, 2, 2, incDecReg},
    {0x4B, 1, false, 2, 2, incDecReg},
    {0x4C, 1, false, 2, 2, incDecReg},
    {0x4D, 1, false, 2, 2, incDecReg},
    {0x4E, 1, false, 2, 2, incDecReg},
    {0x4F, 1, false, 2, 2, incDecReg},
    {0x50, 1, false, 2, 2, pushReg},
    {0x51, 1, false, 2, 2, pushReg},
    {0x52, 1, false, 2, 2, pushReg},
    {0x53, 1, false, 2, 2, pushReg},
    {0x54, 1, false, 2, 2, pushReg},
    {0x55, 1, false, 2, 2, pushReg},
    {0x56, 1, false, 2, 2, pushReg},
    {0x57, 1, false, 2, 2, pushReg},
    {0x58, 1, false, 2, 2, popReg},
    {0x59, 1, false, 2, 2, popReg},
    {0x5A, 1, false, 2, 2, popReg},
    {0x5B, 1, false, 2, 2, popReg},
    {0x5C, 1, false, 2, 2, popReg},
    {0x5D, 1, false, 2, 2, popReg},
    {0x5E, 1, false, 2, 2, popReg},
    {0x5F, 1, false, 2, 2, popReg},
    {0x60, 1, false, 0, 2, pushAll},
    {0x61, 1, false, 0, 2, popAll},
    {0x62, 0, false, 2, 2, unsupported},
    {0x63, 0, false, 0, 0, unsupported},
    {0x64, 0, false, 0, 0, unsupported},
    {0x65, 0, false, 0, 0, unsupported},
    {0x66, 0, false, 0, 0, unsupported},
    {0x67, 0, false, 0, 0, unsupported},
    {0x68, 3, false, 2, 3, pushImmediate},
    {0x69, 0, false, 2, 2, unsupported},
    {0x6A, 2, false, 2, 3, pushImmediate},
    {0x6B, 0, false, 2, 2, unsupported},
    {0x6C, 0, false, 0, 2, unsupported},
    {0x6D, 0, false, 0, 2, unsupported},
    {0x6E, 0, false, 0, 2, unsupported},
    {0x6F, 0, false, 0, 2, unsupported},
    {0x70, 2, false, 0, 0, jumpConditional},
    {0x71, 2, false, 0, 0, jumpConditional},
    {0x72, 2, false, 0, 0, jumpConditional},
    {0x73, 2, false, 0, 0, jumpConditional},
    {0x74, 2, false, 0, 0, jumpConditional},
    {0x75, 2, false, 0, 0, jumpConditional},
    {0x76, 2, false, 0, 0, jumpConditional},
    {0x77, 2, false, 0, 0, jumpConditional},
    {0x78, 2, false, 0, 0, jumpConditional},
    {0x79, 2, false, 0, 0, jumpConditional},
    {0x7A, 2, false, 0, 0, jumpConditional},
    {0x7B, 2, false, 0, 0, jumpConditional},
    {0x7C, 2, false, 0, 0, jumpConditional},
    {0x7D, 2, false, 0, 0, jumpConditional},
    {0x7E, 2, false, 0, 0, jumpConditional},
    {0x7F, 2, false, 0, 0, jumpConditional},
    {0x80, 0, true , 1, 1, group1},
    {0x81, 0, true , 2, 1, group1},
    {0x82, 0, true , 1, 1, group1},
    {0x83, 0, true , 2, 1, group1},
    {0x84, 0, true , 1, 1, testRm},
    {0x85, 0, true , 2, 1, testRm},
    {0x86, 0, true , 1, 1, exchangeRm},
    {0x87, 0, true , 2, 1, exchangeRm},
    {0x88, 0, true , 1, 1, moveRm},
    {0x89, 0, true , 2, 1, moveRm},
    {0x8A, 0, true , 1, 2, moveRm},
    {0x8B, 0, true , 2, 2, moveRm},
    {0x8C, 0, true , 2, 1, moveSegment},
    {0x8D, 0, true , 2, 2, loadEffectiveAddress},
    {0x8E, 0, true , 2, 2, moveSegment},
    {0x8F, 0, true , 2, 1, popRm},
    {0x90, 1, false, 0, 0, noOperation},
    {0x91, 1, false, 2, 2, exchangeAx},
    {0x92, 1, false, 2, 2, exchangeAx},
    {0x93, 1, false, 2, 2, exchangeAx},
    {0x94, 1, false, 2, 2, exchangeAx},
    {0x95, 1, false, 2, 2, exchangeAx},
    {0x96, 1, false, 2, 2, exchangeAx},
    {0x97, 1, false, 2, 2, exchangeAx},
    {0x98, 1, false, 0, 2, convertByte},
    {0x99, 1, false, 0, 2, convertWord},
    {0x9A, 0, false, 0, 0, unsupported},
    {0x9B, 0, false, 0, 0, unsupported},
    {0x9C, 1, false, 0, 1, pushFlags},
    {0x9D, 1, false, 0, 1, popFlags},
    {0x9E, 1, false, 0, 2, storeAhFlags},
    {0x9F, 1, false, 0, 2, loadAhFlags},
    {0xA0, 3, false, 1, 2, moveDirect},
    {0xA1, 3, false, 2, 2, moveDirect},
    {0xA2, 3, false, 1, 1, moveDirect},
    {0xA3, 3, false, 2, 1, moveDirect},
    {0xA4, 1, false, 1, 1, moveString},
    {0xA5, 1, false, 2, 1, moveString},
    {0xA6, 1, false, 1, 4, compareString},
    {0xA7, 1, false, 2, 4, compareString},
    {0xA8, 2, false, 1, 2, testAccumulator},
    {0xA9, 3, false, 2, 2, testAccumulator},
    {0xAA, 1, false, 1, 1, storeString},
    {0xAB, 1, false, 2, 1, storeString},
    {0xAC, 1, false, 1, 2, loadString},
    {0xAD, 1, false, 2, 2, loadString},
    {0xAE, 1, false, 1, 4, scanString},
    {0xAF, 1, false, 2, 4, scanString},
    {0xB0, 2, false, 1, 2, moveRegImmediate},
    {0xB1, 2, false, 1, 2, moveRegImmediate},
    {0xB2, 2, false, 1, 2, moveRegImmediate},
    {0xB3, 2, false, 1, 2, moveRegImmediate},
    {0xB4, 2, false, 1, 2, moveRegImmediate},
    {0xB5, 2, false, 1, 2, moveRegImmediate},
    {0xB6, 2, false, 1, 2, moveRegImmediate},
    {0xB7, 2, false, 1, 2, moveRegImmediate},
    {0xB8, 3, false, 2, 2, moveRegImmediate},
    {0xB9, 3, false, 2, 2, moveRegImmediate},
    {0xBA, 3, false, 2, 2, moveRegImmediate},
    {0xBB, 3, false, 2, 2, moveRegImmediate},
    {0xBC, 3, false, 2, 2, moveRegImmediate},
    {0xBD, 3, false, 2, 2, moveRegImmediate},
    {0xBE, 3, false, 2, 2, moveRegImmediate},
    {0xBF, 3, false, 2, 2, moveRegImmediate},
    {0xC0, 0, true , 1, 1, shiftGroup},
    {0xC1, 0, true , 2, 1, shiftGroup},
    {0xC2, 3, false, 0, 0, returnNear},
    {0xC3, 1, false, 0, 0, returnNear},
    {0xC4, 0, true , 2, 2, loadFarPointer},
    {0xC5, 0, true , 2, 2, loadFarPointer},
    {0xC6, 0, true , 1, 1, moveImmediateRm},
    {0xC7, 0, true , 2, 1, moveImmediateRm},
    {0xC8, 0, false, 2, 1, unsupported},
    {0xC9, 0, false, 0, 0, unsupported},
    {0xCA, 3, false, 0, 0, returnFar},
    {0xCB, 1, false, 0, 0, returnFar},
    {0xCC, 1, false, 0, 0, noOperation},
    {0xCD, 0, false, 0, 0, unsupported},
    {0xCE, 0, false, 0, 0, unsupported},
    {0xCF, 0, false, 0, 0, unsupported},
    {0xD0, 0, true , 1, 1, shiftGroup},
    {0xD1, 0, true , 2, 1, shiftGroup},
    {0xD2, 0, true , 1, 1, shiftGroup},
    {0xD3, 0, true , 2, 1, shiftGroup},
    {0xD4, 2, false, 0, 2, adjustAfterMultiply},
    {0xD5, 2, false, 0, 2, adjustBeforeDivide},
    {0xD6, 0, false, 0, 0, unsupported},
    {0xD7, 1, false, 1, 2, translate},
    {0xD8, 0, false, 0, 0, unsupported},
    {0xD9, 0, false, 0, 0, unsupported},
    {0xDA, 0, false, 0, 0, unsupported},
    {0xDB, 0, false, 0, 0, unsupported},
    {0xDC, 0, false, 0, 0, unsupported},
    {0xDD, 0, false, 0, 0, unsupported},
    {0xDE, 0, false, 0, 0, unsupported},
    {0xDF, 0, false, 0, 0, unsupported},
    {0xE0, 2, false, 0, 0, loopFamily},
    {0xE1, 2, false, 0, 0, loopFamily},
    {0xE2, 2, false, 0, 0, loopFamily},
    {0xE3, 2, false, 0, 0, loopFamily},
    {0xE4, 2, false, 0, 2, input},
    {0xE5, 2, false, 0, 2, input},
    {0xE6, 0, false, 0, 2, unsupported},
    {0xE7, 0, false, 0, 2, unsupported},
    {0xE8, 3, false, 0, 0, callNear},
    {0xE9, 3, false, 0, 0, jumpNear},
    {0xEA, 0, false, 0, 0, unsupported},
    {0xEB, 2, false, 0, 0, jumpShort},
    {0xEC, 1, false, 0, 2, input},
    {0xED, 1, false, 0, 2, input},
    {0xEE, 0, false, 0, 2, unsupported},
    {0xEF, 0, false, 0, 2, unsupported},
    {0xF0, 1, false, 0, 0, noOperation},
    {0xF1, 0, false, 0, 0, unsupported},
    {0xF2, 1, false, 0, 0, prefixByte},
    {0xF3, 1, false, 0, 0, prefixByte},
    {0xF4, 0, false, 0, 0, unsupported},
    {0xF5, 1, false, 0, 0, flagControl},
    {0xF6, 0, true , 1, 1, group3},
    {0xF7, 0, true , 2, 1, group3},
    {0xF8, 1, false, 0, 0, flagControl},
    {0xF9, 1, false, 0, 0, flagControl},
    {0xFA, 1, false, 0, 0, flagControl},
    {0xFB, 1, false, 0, 0, flagControl},
    {0xFC, 1, false, 0, 0, flagControl},
    {0xFD, 1, false, 0, 0, flagControl},
    {0xFE, 0, true , 1, 1, groupFE},
    {0xFF, 0, true , 2, 1, groupFF},
};

// Opcodes that stop the run with -3: software interrupts, far direct
// transfers, HLT, floating point, two-byte opcodes and the 80186 forms not
// emulated.
inline constexpr uint8_t kUnsupported[] = {
    0x0F, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x69, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x9A, 0x9B,
    0xC8, 0xC9, 0xCD, 0xCE, 0xCF, 0xD6, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE6,
    0xE7, 0xEA, 0xEE, 0xEF, 0xF1, 0xF4};

// Linear search of kUnsupported, used only in constant evaluation by opcodeTableConsistent; any
// value above 255 cannot match a uint8_t entry and yields false.
constexpr bool listedUnsupported(size_t opcode) {
  for (uint8_t u : kUnsupported) {
    if (u == opcode) return true;
  }
  return false;
}

// Rows in opcode order; a row has a length (base or ModR/M) exactly when
// its opcode is supported.
constexpr bool opcodeTableConsistent() {
  // Visits all 256 rows; the first failed rule ends the check with false.
  for (size_t i = 0; i < std::size(kOpcodeTable); ++i) {
    const OpcodeRow& row = kOpcodeTable[i];
    // A dropped or duplicated row shifts every later row off its index, so this catches it.
    if (row.opcode != i) return false;
    // ModR/M rows get their length computed, so a nonzero baseLength there would be ignored by the
    // length tables; it is rejected instead.
    if (row.modrm && row.baseLength != 0) return false;
    // Ties kUnsupported to the rows both ways: a listed opcode must be a non-ModR/M row with
    // length 0 (as 0x0F and 0x62 are), and any non-ModR/M row with length 0 must be listed.
    if (listedUnsupported(i) != (!row.modrm && row.baseLength == 0)) return false;
    // Keeps operandSize and accessClass inside the values the handlers are given.
    if (row.operandSize > 2 || row.accessClass > 4) return false;
  }
  return true;
}
// Any broken rule stops the build instead of misdecoding at run time.
static_assert(opcodeTableConsistent(), "opcode table rows out of order or inconsistent");

// Immediate bytes after the ModR/M byte and its displacement.
constexpr int modrmImmediateBytes(uint8_t opcode, uint8_t reg) {
  // Only the opcodes named here carry an immediate after the ModR/M byte and displacement; every
  // other opcode returns 0, and the immediates of non-ModR/M opcodes are already in their
  // baseLength. The run loop samples this at reg 0 and reg 2 to sort opcodes into immediate kinds,
  // and lengthsAgree checks that sampling against all eight reg values.
  switch (opcode) {
    case 0x80:
    case 0x82:
    case 0x83:
    case 0xC0:
    case 0xC1:
    case 0xC6:
      // One immediate byte: the group 1 byte forms and 0x83, the shift count of 0xC0/0xC1, and the
      // byte stored by 0xC6.
      return 1;
    case 0x81:
    case 0xC7:
      // Two immediate bytes for the word forms 0x81 and 0xC7.
      return 2;
    case 0xF6:
      // In group 3 only reg 0 and 1 take an immediate; for example F6 with reg 1 gives 1, F6 with
      // reg 4 gives 0. reg is read only for 0xF6 and 0xF7.
      return reg < 2 ? 1 : 0;
    case 0xF7:
      return reg < 2 ? 2 : 0;
    default:
      return 0;
  }
}

// Displacement bytes a ModR/M byte implies under 16-bit addressing.
constexpr int displacementBytes(uint8_t mod, uint8_t rm) {
  // mod 1 adds a signed 8-bit displacement, e.g. ModR/M 0x46 (mod 1, rm 6) gives 1.
  if (mod == 1) return 1;
  // mod 2 adds a 16-bit displacement; with 0x81 and ModR/M 0x86 the length is 2 + 2 + 2 = 6.
  if (mod == 2) return 2;
  // mod 0 with rm 6 is a bare 16-bit address, so ModR/M 0x06 gives 2; other mod 0 forms and every
  // mod 3 (register) form give 0.
  return mod == 0 && rm == 6 ? 2 : 0;
}

}  // namespace sv::emu
