// The opcode tables of the walkers that decode instructions: which opcodes
// each engine's decryptors are made of and how each is taken.  Every row
// carries its opcode range; an opcode without a row is rejected (on the
// COM side: stops the walk).  Order is checked at compile time.
#pragma once

#include <cstdint>

#include "scan/signatures/walker_decoder.h"

namespace scan::walker {

// ================================================================= MtE
enum class MteOp : uint8_t {
  kFixed,    // `size` bytes
  kPrefix,   // CS: SS: DS:, 1 byte
  kModrm,    // ModR/M in `mask`
  kGroup1,   // ADD OR AND SUB XOR with `mask`, then `size` immediate bytes
  kShift,    // ROL ROR with `mask`, SHL SHR register only, then `size` immediate bytes
  kGroup3,   // NOT MUL IMUL register only, NEG with `mask`
  kAndCl,    // only 80 E1 ib
  kMovCl,    // only 8A C8..CF
  kJnz,      // the JNZ rule
  kJmpNear,  // E9: on at the target, the displacement unsigned
};

struct MteRow {
  uint8_t first;
  uint8_t last;
  MteOp op;
  uint16_t mask;
  uint8_t size;  // kFixed: length; ModR/M rows: immediate bytes
};

inline constexpr MteRow kMteRows[] = {
    {0x01, 0x01, MteOp::kModrm, kRegOrDisp16, 0},
    {0x03, 0x03, MteOp::kModrm, kRegOrDisp16, 0},
    {0x05, 0x05, MteOp::kFixed, 0, 3},
    {0x09, 0x09, MteOp::kModrm, kRegOrDisp16, 0},
    {0x0B, 0x0B, MteOp::kModrm, kRegOrDisp16, 0},
    {0x0D, 0x0D, MteOp::kFixed, 0, 3},
    {0x21, 0x21, MteOp::kModrm, kRegOrDisp16, 0},
    {0x23, 0x23, MteOp::kModrm, kRegOrDisp16, 0},
    {0x25, 0x25, MteOp::kFixed, 0, 3},
    {0x29, 0x29, MteOp::kModrm, kRegOrDisp16, 0},
    {0x2B, 0x2B, MteOp::kModrm, kRegOrDisp16, 0},
    {0x2D, 0x2D, MteOp::kFixed, 0, 3},
    {0x2E, 0x2E, MteOp::kPrefix, 0, 1},
    {0x31, 0x31, MteOp::kModrm, kRegOrDisp16, 0},
    {0x33, 0x33, MteOp::kModrm, kRegOrDisp16, 0},
    {0x35, 0x35, MteOp::kFixed, 0, 3},
    {0x36, 0x36, MteOp::kPrefix, 0, 1},
    {0x3E, 0x3E, MteOp::kPrefix, 0, 1},
    {0x40, 0x4F, MteOp::kFixed, 0, 1},
    {0x50, 0x57, MteOp::kFixed, 0, 1},
    {0x58, 0x5B, MteOp::kFixed, 0, 1},
    {0x5D, 0x5F, MteOp::kFixed, 0, 1},
    {0x60, 0x61, MteOp::kFixed, 0, 1},
    {0x75, 0x75, MteOp::kJnz, 0, 2},
    {0x80, 0x80, MteOp::kAndCl, 0, 3},
    {0x81, 0x81, MteOp::kGroup1, kRegOrDisp16, 2},
    {0x83, 0x83, MteOp::kGroup1, kRegOrDisp16, 1},
    {0x85, 0x85, MteOp::kModrm, kRegOrDisp16, 0},
    {0x87, 0x87, MteOp::kModrm, kRegOrDisp16, 0},
    {0x89, 0x89, MteOp::kModrm, kRegOrDisp16, 0},
    {0x8A, 0x8A, MteOp::kMovCl, 0, 2},
    {0x8B, 0x8B, MteOp::kModrm, kRegOrDisp16, 0},
    {0x90, 0x97, MteOp::kFixed, 0, 1},
    {0xB1, 0xB1, MteOp::kFixed, 0, 2},
    {0xB8, 0xBF, MteOp::kFixed, 0, 3},
    {0xC1, 0xC1, MteOp::kShift, kRegOrDisp16, 1},
    {0xD1, 0xD1, MteOp::kShift, kRegOrDisp16, 0},
    {0xD3, 0xD3, MteOp::kShift, kRegOrDisp16, 0},
    {0xE9, 0xE9, MteOp::kJmpNear, 0, 3},
    {0xF7, 0xF7, MteOp::kGroup3, kRegOrDisp16, 0},
};
static_assert(rows_in_order(kMteRows));
inline constexpr OpcodeTable<MteRow> kMteTable{kMteRows};

// ============================================================= TridenT
enum class TridentOp : uint8_t {
  kFixed,       // `size` bytes
  kModrm,       // ModR/M in `mask`, then `size` immediate bytes
  kModrmWrite,  // the same; a memory form counts one memory write
  kAluToReg16,  // any form; ModR/M E4, or 4D followed by 52, rejected
  kGroup1,      // CMP any form; the others kRegDisp16OrPlain and a write
  kGroup1Word,  // 81: as kGroup1, but on SP only CMP
  kGroup1Imm8,  // 83: as kGroup1, but SP and SUB CX, 4 (E9 04) rejected
  kTest,        // F6 F7: only TEST, any form, `size` immediate bytes
  kMovImm16,    // five immediates rejected
  kCondJump,    // 70-7F E3
  kLoop,        // E0 E2
  kCall,        // E8: marked, followed when the displacement is not negative
  kJmpShort,    // EB: forward only
};

struct TridentRow {
  uint8_t first;
  uint8_t last;
  TridentOp op;
  uint16_t mask;
  uint8_t size;  // kFixed: length; ModR/M rows: immediate bytes
};

constexpr TridentRow trident_write(uint8_t op) {
  return {op, op, TridentOp::kModrmWrite, kRegDisp16OrPlain, 0};
}
constexpr TridentRow trident_any(uint8_t op) {
  return {op, op, TridentOp::kModrm, kAnyForm, 0};
}
constexpr TridentRow trident_to16(uint8_t op) {
  return {op, op, TridentOp::kAluToReg16, kAnyForm, 0};
}
constexpr TridentRow trident_fixed(uint8_t first, uint8_t last, uint8_t size) {
  return {first, last, TridentOp::kFixed, 0, size};
}

inline constexpr TridentRow kTridentRows[] = {
    trident_write(0x00),
    trident_write(0x01),
    trident_any(0x02),
    trident_to16(0x03),
    trident_fixed(0x04, 0x04, 2),
    trident_fixed(0x05, 0x05, 3),
    trident_write(0x08),
    trident_write(0x09),
    trident_any(0x0A),
    trident_to16(0x0B),
    trident_fixed(0x0C, 0x0C, 2),
    trident_fixed(0x0D, 0x0D, 3),
    trident_write(0x10),
    trident_write(0x11),
    trident_any(0x12),
    trident_to16(0x13),
    trident_fixed(0x14, 0x14, 2),
    trident_fixed(0x15, 0x15, 3),
    trident_write(0x18),
    trident_write(0x19),
    trident_any(0x1A),
    trident_to16(0x1B),
    trident_fixed(0x1C, 0x1C, 2),
    trident_fixed(0x1D, 0x1D, 3),
    trident_write(0x20),
    trident_write(0x21),
    trident_any(0x22),
    trident_to16(0x23),
    trident_fixed(0x24, 0x24, 2),
    trident_fixed(0x25, 0x25, 3),
    trident_write(0x28),
    trident_write(0x29),
    trident_any(0x2A),
    trident_to16(0x2B),
    trident_fixed(0x2C, 0x2C, 2),
    trident_fixed(0x2D, 0x2D, 3),
    trident_fixed(0x2E, 0x2E, 1),
    trident_write(0x30),
    trident_write(0x31),
    trident_any(0x32),
    trident_to16(0x33),
    trident_fixed(0x34, 0x34, 2),
    trident_fixed(0x35, 0x35, 3),
    trident_any(0x38),
    trident_any(0x39),
    trident_any(0x3A),
    trident_to16(0x3B),
    trident_fixed(0x3C, 0x3C, 2),
    trident_fixed(0x3D, 0x3D, 3),
    trident_fixed(0x40, 0x5F, 1),
    {0x70, 0x7F, TridentOp::kCondJump, 0, 2},
    {0x80, 0x80, TridentOp::kGroup1, kRegDisp16OrPlain, 1},
    {0x81, 0x81, TridentOp::kGroup1Word, kRegDisp16OrPlain, 2},
    {0x82, 0x82, TridentOp::kGroup1, kRegDisp16OrPlain, 1},
    {0x83, 0x83, TridentOp::kGroup1Imm8, kRegDisp16OrPlain, 1},
    trident_any(0x84),
    trident_any(0x85),
    {0x86, 0x89, TridentOp::kModrm, kRegister, 0},
    {0x8A, 0x8B, TridentOp::kModrm, kAnyForm, 0},
    trident_fixed(0x90, 0x90, 1),
    trident_fixed(0x91, 0x93, 1),
    trident_fixed(0x95, 0x97, 1),
    trident_fixed(0xA0, 0xA1, 3),
    trident_fixed(0xA6, 0xA7, 1),
    trident_fixed(0xA8, 0xA8, 2),
    trident_fixed(0xA9, 0xA9, 3),
    trident_fixed(0xAC, 0xAF, 1),
    trident_fixed(0xB0, 0xB7, 2),
    {0xB8, 0xBB, TridentOp::kMovImm16, 0, 3},
    {0xBD, 0xBF, TridentOp::kMovImm16, 0, 3},
    {0xC6, 0xC6, TridentOp::kModrm, kRegister, 1},
    {0xC7, 0xC7, TridentOp::kModrm, kRegister, 2},
    {0xE0, 0xE0, TridentOp::kLoop, 0, 2},
    {0xE2, 0xE2, TridentOp::kLoop, 0, 2},
    {0xE3, 0xE3, TridentOp::kCondJump, 0, 2},
    {0xE8, 0xE8, TridentOp::kCall, 0, 3},
    {0xEB, 0xEB, TridentOp::kJmpShort, 0, 2},
    trident_fixed(0xF2, 0xF3, 1),
    trident_fixed(0xF5, 0xF5, 1),
    {0xF6, 0xF6, TridentOp::kTest, kAnyForm, 1},
    {0xF7, 0xF7, TridentOp::kTest, kAnyForm, 2},
    trident_fixed(0xF8, 0xFD, 1),
};
static_assert(rows_in_order(kTridentRows));
inline constexpr OpcodeTable<TridentRow> kTridentTable{kTridentRows};

// ============================================================ Uruguvau
enum class UruguvauOp : uint8_t {
  kFixed,      // `size` bytes, no effect
  kModrm,      // ModR/M in `mask`, no effect
  kMemoryOp,   // 01 family: the decryption write
  kAxImm,      // 05 family and A9: AX changed by ADD OR AND SUB XOR
  kPush,       // PUSH of a register other than SP
  kPop,        // POP into a register other than SP
  kGroup1Imm,  // 81 on a register: ADD OR AND SUB XOR with the immediate
  kNotNeg,     // F6 F7: only NOT and NEG, register only
  kMovImm,     // MOV of a 16-bit immediate
  kRet,        // C3: marked, returns to the popped offset
  kJmpNear,    // E9: marked, counts a jump
  kJmpShort,   // EB: forward only
  kJmpReg,     // FF: marked, only JMP BX, SI or DI
};

struct UruguvauRow {
  uint8_t first;
  uint8_t last;
  UruguvauOp op;
  uint16_t mask;
  uint8_t size;  // kFixed: length
};

constexpr UruguvauRow uruguvau_inert(uint8_t first, uint8_t last, uint16_t mask) {
  return {first, last, UruguvauOp::kModrm, mask, 0};
}
constexpr UruguvauRow uruguvau_memory(uint8_t op) {
  return {op, op, UruguvauOp::kMemoryOp, kPointer, 0};
}
constexpr UruguvauRow uruguvau_ax(uint8_t op) {
  return {op, op, UruguvauOp::kAxImm, 0, 3};
}
constexpr UruguvauRow uruguvau_fixed(uint8_t first, uint8_t last) {
  return {first, last, UruguvauOp::kFixed, 0, 1};
}

inline constexpr UruguvauRow kUruguvauRows[] = {
    uruguvau_inert(0x00, 0x00, kRegister),
    uruguvau_memory(0x01),
    uruguvau_inert(0x02, 0x03, kRegOrPlain),
    uruguvau_ax(0x05),
    uruguvau_inert(0x08, 0x08, kRegister),
    uruguvau_memory(0x09),
    uruguvau_inert(0x0A, 0x0B, kRegOrPlain),
    uruguvau_ax(0x0D),
    uruguvau_inert(0x10, 0x10, kRegister),
    uruguvau_memory(0x11),
    uruguvau_inert(0x12, 0x13, kRegOrPlain),
    uruguvau_ax(0x15),
    uruguvau_inert(0x18, 0x18, kRegister),
    uruguvau_memory(0x19),
    uruguvau_inert(0x1A, 0x1B, kRegOrPlain),
    uruguvau_ax(0x1D),
    uruguvau_inert(0x20, 0x20, kRegister),
    uruguvau_memory(0x21),
    uruguvau_inert(0x22, 0x23, kRegOrPlain),
    uruguvau_ax(0x25),
    uruguvau_fixed(0x26, 0x26),
    uruguvau_inert(0x28, 0x28, kRegister),
    uruguvau_memory(0x29),
    uruguvau_inert(0x2A, 0x2B, kRegOrPlain),
    uruguvau_ax(0x2D),
    uruguvau_fixed(0x2E, 0x2E),
    uruguvau_inert(0x30, 0x30, kRegister),
    uruguvau_memory(0x31),
    uruguvau_inert(0x32, 0x33, kRegOrPlain),
    uruguvau_ax(0x35),
    uruguvau_fixed(0x36, 0x36),
    uruguvau_inert(0x38, 0x38, kRegister),
    uruguvau_memory(0x39),
    uruguvau_inert(0x3A, 0x3B, kRegOrPlain),
    uruguvau_ax(0x3D),
    uruguvau_fixed(0x3E, 0x3E),
    uruguvau_fixed(0x40, 0x43),
    uruguvau_fixed(0x45, 0x4B),
    uruguvau_fixed(0x4D, 0x4F),
    {0x50, 0x53, UruguvauOp::kPush, 0, 1},
    {0x55, 0x57, UruguvauOp::kPush, 0, 1},
    {0x58, 0x5B, UruguvauOp::kPop, 0, 1},
    {0x5D, 0x5F, UruguvauOp::kPop, 0, 1},
    {0x81, 0x81, UruguvauOp::kGroup1Imm, kRegister, 2},
    uruguvau_inert(0x84, 0x84, kRegister),
    uruguvau_memory(0x85),
    uruguvau_inert(0x86, 0x87, kRegister),
    uruguvau_fixed(0x90, 0x93),
    uruguvau_fixed(0x95, 0x97),
    uruguvau_ax(0xA9),
    {0xB8, 0xBB, UruguvauOp::kMovImm, 0, 3},
    {0xBD, 0xBF, UruguvauOp::kMovImm, 0, 3},
    {0xC3, 0xC3, UruguvauOp::kRet, 0, 1},
    uruguvau_inert(0xD0, 0xD1, kRegister),
    {0xE9, 0xE9, UruguvauOp::kJmpNear, 0, 3},
    {0xEB, 0xEB, UruguvauOp::kJmpShort, 0, 2},
    uruguvau_fixed(0xF5, 0xF5),
    {0xF6, 0xF7, UruguvauOp::kNotNeg, kRegister, 0},
    uruguvau_fixed(0xF8, 0xF9),
    uruguvau_fixed(0xFB, 0xFD),
    uruguvau_inert(0xFE, 0xFE, kRegister),
    {0xFF, 0xFF, UruguvauOp::kJmpReg, kRegister, 0},
};
static_assert(rows_in_order(kUruguvauRows));
inline constexpr OpcodeTable<UruguvauRow> kUruguvauTable{kUruguvauRows};

// ===================================================== CommanderBomber
// The 36 kinds of instruction whose occurrence is counted.
enum Kind : uint8_t {
  kAaa,
  kAad,
  kAam,
  kAas,
  kClc,
  kCld,
  kCli,
  kCmc,
  kCwd,
  kDaa,
  kDas,
  kDec,
  kIn,
  kInc,
  kShortJump,
  kLahf,
  kLds,
  kLea,
  kLes,
  kLock,
  kMov,
  kNop,
  kPop,
  kPush,
  kRep,
  kRepnz,
  kSahf,
  kStc,
  kStd,
  kSti,
  kXchg,
  kXlat,
  kEsPrefix,
  kCsPrefix,
  kSsPrefix,
  kDsPrefix,
  kKindCount,
  kNoKind = 0xFF,
};
static_assert(kKindCount == 36);

enum class BomberOp : uint8_t {
  kAlu,          // same-register rule, ModR/M in `mask` (CMP and TEST: any form)
  kAluToReg16,   // 03 family: the fixed sequence, else as kAlu
  kFixed,        // `size` bytes
  kPush,         // pushes the scratch word
  kPop,          // pops into the scratch word
  kShortJump,    // forward taken, backward stops
  kGroup1,       // 80 82: read-modify-write
  kGroup1Word,   // 81: on SP only CMP
  kGroup1Stack,  // 83: ADD and SUB SP move the emulated stack
  kOperand,      // ModR/M with `mode`, `mask`, `size` immediate bytes
  kMovFromSeg,   // 8C: segment field 0 to 3
  kMovToSeg,     // 8E: ES SS DS become defined
  kPopModrm,     // 8F
  kXchgAx,       // 91-93 95-97
  kRetImm,       // C2
  kRet,          // C3
  kInt,          // CD: only INT 21h
  kShiftCl,      // D2 D3
  kAsciiAdjust,  // D4 D5
  kCall,         // E8
  kJmpNear,      // E9
  kInDx,         // EC ED
  kLock,         // F0
  kGroup3,       // F6 F7
  kGroup5,       // FF
};

// Pending operand mode of an instruction before its operand step.
enum class Mode : uint8_t { kNone, kRegDest, kRmFromReg, kRmFromImm, kReadModifyWrite };

// What an instruction gives a value (besides its operand step).
enum class Sets : uint8_t {
  kNothing,
  kAh,
  kDx,
  kAccumulator,  // AL for an even opcode, AX for an odd one
  kByteReg,      // the 8-bit register in the opcode's low bits
  kWordReg,      // the 16-bit register in the opcode's low bits
  kEs,
  kSs,
  kDs,
};

struct BomberRow {
  uint8_t first;
  uint8_t last;
  BomberOp op;
  uint8_t kind;
  uint16_t mask;
  uint8_t size;  // kFixed: length; ModR/M rows: immediate bytes
  Mode mode = Mode::kNone;
  Sets sets = Sets::kNothing;
  bool word = false;  // word width whatever the opcode's parity
};

constexpr BomberRow bomber_alu(uint8_t first, uint8_t last, uint16_t mask) {
  return {first, last, BomberOp::kAlu, kNoKind, mask, 0};
}
constexpr BomberRow bomber_fixed(uint8_t first, uint8_t last, uint8_t size, uint8_t kind = kNoKind,
                                 Sets sets = Sets::kNothing) {
  return {first, last, BomberOp::kFixed, kind, 0, size, Mode::kNone, sets};
}
constexpr BomberRow bomber_to16(uint8_t op) {
  return {op, op, BomberOp::kAluToReg16, kNoKind, kAnyForm, 0};
}
constexpr BomberRow bomber_operand(uint8_t first, uint8_t last, Mode mode, uint16_t mask,
                                   uint8_t kind = kNoKind, uint8_t size = 0) {
  return {first, last, BomberOp::kOperand, kind, mask, size, mode};
}

inline constexpr BomberRow kBomberRows[] = {
    bomber_alu(0x00, 0x01, kRegOrAddress),
    bomber_alu(0x02, 0x02, kAnyForm),
    bomber_to16(0x03),
    bomber_fixed(0x04, 0x04, 2),
    bomber_fixed(0x05, 0x05, 3),
    {0x06, 0x06, BomberOp::kPush, kPush, 0, 1},
    {0x07, 0x07, BomberOp::kPop, kPop, 0, 1, Mode::kNone, Sets::kEs},
    bomber_alu(0x08, 0x09, kRegOrAddress),
    bomber_alu(0x0A, 0x0A, kAnyForm),
    bomber_to16(0x0B),
    bomber_fixed(0x0C, 0x0C, 2),
    bomber_fixed(0x0D, 0x0D, 3),
    {0x0E, 0x0E, BomberOp::kPush, kPush, 0, 1},
    bomber_alu(0x10, 0x11, kRegOrAddress),
    bomber_alu(0x12, 0x12, kAnyForm),
    bomber_to16(0x13),
    bomber_fixed(0x14, 0x14, 2),
    bomber_fixed(0x15, 0x15, 3),
    {0x16, 0x16, BomberOp::kPush, kPush, 0, 1},
    {0x17, 0x17, BomberOp::kPop, kPop, 0, 1, Mode::kNone, Sets::kSs},
    bomber_alu(0x18, 0x19, kRegOrAddress),
    bomber_alu(0x1A, 0x1A, kAnyForm),
    bomber_to16(0x1B),
    bomber_fixed(0x1C, 0x1C, 2),
    bomber_fixed(0x1D, 0x1D, 3),
    {0x1E, 0x1E, BomberOp::kPush, kPush, 0, 1},
    {0x1F, 0x1F, BomberOp::kPop, kPop, 0, 1, Mode::kNone, Sets::kDs},
    bomber_alu(0x20, 0x21, kRegOrAddress),
    bomber_alu(0x22, 0x22, kAnyForm),
    bomber_to16(0x23),
    bomber_fixed(0x24, 0x24, 2),
    bomber_fixed(0x25, 0x25, 3),
    bomber_fixed(0x26, 0x26, 1, kEsPrefix),
    bomber_fixed(0x27, 0x27, 1, kDaa),
    bomber_alu(0x28, 0x29, kRegOrAddress),
    bomber_alu(0x2A, 0x2A, kAnyForm),
    bomber_to16(0x2B),
    bomber_fixed(0x2C, 0x2C, 2),
    bomber_fixed(0x2D, 0x2D, 3),
    bomber_fixed(0x2E, 0x2E, 1, kCsPrefix),
    bomber_fixed(0x2F, 0x2F, 1, kDas),
    bomber_alu(0x30, 0x31, kRegOrAddress),
    bomber_alu(0x32, 0x32, kAnyForm),
    bomber_to16(0x33),
    bomber_fixed(0x34, 0x34, 2),
    bomber_fixed(0x35, 0x35, 3),
    bomber_fixed(0x36, 0x36, 1, kSsPrefix),
    bomber_fixed(0x37, 0x37, 1, kAaa),
    bomber_alu(0x38, 0x3A, kAnyForm),
    bomber_to16(0x3B),
    bomber_fixed(0x3C, 0x3C, 2),
    bomber_fixed(0x3D, 0x3D, 3),
    bomber_fixed(0x3E, 0x3E, 1, kDsPrefix),
    bomber_fixed(0x3F, 0x3F, 1, kAas),
    bomber_fixed(0x40, 0x47, 1, kInc),
    bomber_fixed(0x48, 0x4F, 1, kDec),
    {0x50, 0x57, BomberOp::kPush, kPush, 0, 1},
    {0x58, 0x5F, BomberOp::kPop, kPop, 0, 1, Mode::kNone, Sets::kWordReg},
    {0x70, 0x7F, BomberOp::kShortJump, kShortJump, 0, 2},
    {0x80, 0x80, BomberOp::kGroup1, kNoKind, kRegOrAddress, 1, Mode::kReadModifyWrite},
    {0x81, 0x81, BomberOp::kGroup1Word, kNoKind, kRegOrAddress, 2, Mode::kReadModifyWrite},
    {0x82, 0x82, BomberOp::kGroup1, kNoKind, kRegOrAddress, 1, Mode::kReadModifyWrite},
    {0x83, 0x83, BomberOp::kGroup1Stack, kNoKind, kRegOrAddress, 1, Mode::kReadModifyWrite},
    bomber_alu(0x84, 0x85, kAnyForm),
    bomber_operand(0x86, 0x87, Mode::kRegDest, kRegOrAddress, kXchg),
    bomber_operand(0x88, 0x89, Mode::kRmFromReg, kAddress),
    bomber_operand(0x8A, 0x8B, Mode::kRegDest, kAnyForm),
    {0x8C, 0x8C, BomberOp::kMovFromSeg, kNoKind, kAddress, 0},
    bomber_operand(0x8D, 0x8D, Mode::kRegDest, kMemory, kLea),
    {0x8E, 0x8E, BomberOp::kMovToSeg, kNoKind, kAnyForm, 0},
    {0x8F, 0x8F, BomberOp::kPopModrm, kPop, kRegOrAddress, 0},
    bomber_fixed(0x90, 0x90, 1, kNop),
    {0x91, 0x93, BomberOp::kXchgAx, kXchg, 0, 1},
    {0x95, 0x97, BomberOp::kXchgAx, kXchg, 0, 1},
    bomber_fixed(0x98, 0x98, 1, kNoKind, Sets::kAh),
    bomber_fixed(0x99, 0x99, 1, kCwd, Sets::kDx),
    {0x9C, 0x9C, BomberOp::kPush, kNoKind, 0, 1},
    bomber_fixed(0x9E, 0x9E, 1, kSahf),
    bomber_fixed(0x9F, 0x9F, 1, kLahf, Sets::kAh),
    bomber_fixed(0xA0, 0xA1, 3, kMov, Sets::kAccumulator),
    bomber_fixed(0xA2, 0xA3, 3, kMov),
    bomber_fixed(0xA6, 0xA7, 1),
    bomber_fixed(0xA8, 0xA8, 2),
    bomber_fixed(0xA9, 0xA9, 3),
    bomber_fixed(0xAC, 0xAD, 1, kNoKind, Sets::kAccumulator),
    bomber_fixed(0xAE, 0xAF, 1),
    bomber_fixed(0xB0, 0xB7, 2, kMov, Sets::kByteReg),
    bomber_fixed(0xB8, 0xBB, 3, kNoKind, Sets::kWordReg),
    bomber_fixed(0xBD, 0xBF, 3, kNoKind, Sets::kWordReg),
    {0xC2, 0xC2, BomberOp::kRetImm, kNoKind, 0, 3},
    {0xC3, 0xC3, BomberOp::kRet, kNoKind, 0, 1},
    {0xC4, 0xC4, BomberOp::kOperand, kLes, kAnyForm, 0, Mode::kRegDest, Sets::kEs, true},
    {0xC5, 0xC5, BomberOp::kOperand, kLds, kAnyForm, 0, Mode::kRegDest, Sets::kDs, true},
    bomber_operand(0xC6, 0xC6, Mode::kRmFromImm, kRegOrAddress, kNoKind, 1),
    bomber_operand(0xC7, 0xC7, Mode::kRmFromImm, kRegOrAddress, kNoKind, 2),
    {0xCD, 0xCD, BomberOp::kInt, kNoKind, 0, 2},
    bomber_operand(0xD0, 0xD1, Mode::kReadModifyWrite, kRegOrAddress),
    {0xD2, 0xD3, BomberOp::kShiftCl, kNoKind, kRegOrAddress, 0, Mode::kReadModifyWrite},
    {0xD4, 0xD4, BomberOp::kAsciiAdjust, kAam, 0, 2},
    {0xD5, 0xD5, BomberOp::kAsciiAdjust, kAad, 0, 2},
    bomber_fixed(0xD7, 0xD7, 1, kXlat),
    {0xE0, 0xE3, BomberOp::kShortJump, kShortJump, 0, 2},
    bomber_fixed(0xE4, 0xE5, 2, kIn, Sets::kAccumulator),
    {0xE8, 0xE8, BomberOp::kCall, kNoKind, 0, 3},
    {0xE9, 0xE9, BomberOp::kJmpNear, kNoKind, 0, 3},
    {0xEB, 0xEB, BomberOp::kShortJump, kShortJump, 0, 2},
    {0xEC, 0xED, BomberOp::kInDx, kIn, 0, 1, Mode::kNone, Sets::kAccumulator},
    {0xF0, 0xF0, BomberOp::kLock, kLock, 0, 1},
    bomber_fixed(0xF2, 0xF2, 1, kRepnz),
    bomber_fixed(0xF3, 0xF3, 1, kRep),
    bomber_fixed(0xF5, 0xF5, 1, kCmc),
    {0xF6, 0xF7, BomberOp::kGroup3, kNoKind, kAnyForm, 0, Mode::kReadModifyWrite},
    bomber_fixed(0xF8, 0xF8, 1, kClc),
    bomber_fixed(0xF9, 0xF9, 1, kStc),
    bomber_fixed(0xFA, 0xFA, 1, kCli),
    bomber_fixed(0xFB, 0xFB, 1, kSti),
    bomber_fixed(0xFC, 0xFC, 1, kCld),
    bomber_fixed(0xFD, 0xFD, 1, kStd),
    bomber_operand(0xFE, 0xFE, Mode::kReadModifyWrite, kRegOrAddress),
    {0xFF, 0xFF, BomberOp::kGroup5, kNoKind, kRegOrAddress, 0, Mode::kReadModifyWrite},
};
static_assert(rows_in_order(kBomberRows));
inline constexpr OpcodeTable<BomberRow> kBomberTable{kBomberRows};

// ============================================================ SatanBug
// Bytes that follow the opcode, for the opcodes that have any.
struct LengthRow {
  uint8_t opcode;
  uint8_t bytes;
};
inline constexpr LengthRow kSatanBugLengths[] = {
    {0x05, 2}, {0x2D, 2}, {0x33, 1}, {0x34, 1}, {0x35, 2}, {0x80, 3}, {0x81, 3}, {0x8B, 1},
    {0xB9, 2}, {0xC6, 2}, {0xD2, 2}, {0xD3, 1}, {0xE8, 2}, {0xF6, 2}, {0xF7, 1},
};
// The filler: prefixes, INC and DEC of DX BX BP, NOP, flag instructions.
inline constexpr uint8_t kSatanBugFiller[] = {0x26, 0x2E, 0x3E, 0x42, 0x43, 0x45, 0x4A, 0x4B,
                                              0x4D, 0x90, 0xF5, 0xF8, 0xF9, 0xFB, 0xFC, 0xFD};

template <typename T, size_t N, typename Key>
constexpr bool strictly_increasing(const T (&rows)[N], Key key) {
  for (size_t i = 1; i < N; ++i)
    if (key(rows[i - 1]) >= key(rows[i])) return false;
  return true;
}
static_assert(strictly_increasing(kSatanBugLengths, [](const LengthRow& r) { return r.opcode; }));
static_assert(strictly_increasing(kSatanBugFiller, [](uint8_t b) { return b; }));

}  // namespace scan::walker
