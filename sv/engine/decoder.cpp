// Instruction length decoder: the three tables of decoder_tables.h applied
// to the first one to three bytes of an instruction, and the instruction
// record (ModR/M fields, displacement, operands) built from their result.

#include "sv/engine/decoder.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "sv/engine/decoder_tables.h"

namespace sv {
namespace {

using namespace decoder;

// True when the rows' opcodes never decrease, so all rows of one opcode sit together; firstRows
// relies on this to find each opcode's block with a single index.
template <typename Row, size_t N>
constexpr bool sortedByOpcode(const Row (&rows)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (rows[i].opcode < rows[i - 1].opcode) return false;
  }
  return true;
}

// Only the first bytes must not decrease; second bytes within one first byte stay in table order,
// because decodeTwoByteTable returns at the first matching row.
constexpr bool twoByteGrouped() {
  for (size_t i = 1; i < std::size(kTwoByteTable); ++i) {
    if (kTwoByteTable[i].first < kTwoByteTable[i - 1].first) return false;
  }
  return true;
}

// Linear scan, used only in the compile-time checks below.
template <typename Row, size_t N>
constexpr bool hasRow(const Row (&rows)[N], int opcode) {
  for (const Row& row : rows) {
    if (row.opcode == opcode) return true;
  }
  return false;
}

// Every byte of a class has rows in that class's table, and no other byte.
constexpr bool classesMatchTables() {
  // Covers all 256 first bytes, so a kUndefined byte (D6, F1) must have no row in the one-byte,
  // ModR/M or two-byte table.
  for (int b = 0; b < 256; ++b) {
    const ByteClass c = static_cast<ByteClass>(kByteClass[b]);
    if ((c == kOneByte) != hasRow(kOneByteTable, b)) return false;
    if ((c == kModrm) != hasRow(kModrmTable, b)) return false;
    bool twoByte = false;
    for (const TwoByteRow& row : kTwoByteTable) twoByte = twoByte || row.first == b;
    if ((c == kTwoByte) != twoByte) return false;
  }
  // A group row is reachable only through a kGroup row of the same opcode in the ModR/M table; a
  // row without one fails the build.
  for (const GroupRow& row : kGroupTable) {
    bool group = false;
    for (const ModrmRow& m : kModrmTable)
      group = group || (m.opcode == row.opcode && m.kind == kGroup);
    if (!group) return false;
  }
  return true;
}

static_assert(sortedByOpcode(kOneByteTable), "one-byte table must be sorted by opcode");
static_assert(sortedByOpcode(kModrmTable), "ModR/M table must be sorted by opcode");
static_assert(sortedByOpcode(kGroupTable), "group rows of one opcode must be consecutive");
static_assert(twoByteGrouped(), "two-byte rows of one first byte must be consecutive");
static_assert(classesMatchTables(), "byte classes and tables disagree");
// decodeLength turns these two bytes into kUndefinedBase minus the byte: D6 gives -10214, F1 gives
// -10241.
static_assert(kByteClass[0xD6] == kUndefined && kByteClass[0xF1] == kUndefined);

// Operands of the one-byte table's control transfers.  The table's values
// are the steps taken when a transfer is not followed, not its operand
// bytes (EB: -3, CF: -2), so each transfer's operand layout is written here.
enum class TransferOperand : uint8_t { kNone, kImmediate16, kRelative8, kRelative16, kFarPointer };

struct TransferRow {
  uint8_t opcode;
  TransferOperand operand;
};

using enum TransferOperand;

// Sorted by opcode (asserted below), so kTransferRows can find a row with one index.
constexpr TransferRow kTransferOperands[] = {
    {0x70, kRelative8},  {0x71, kRelative8},  {0x72, kRelative8},   {0x73, kRelative8},
    {0x74, kRelative8},  {0x75, kRelative8},  {0x76, kRelative8},   {0x77, kRelative8},
    {0x78, kRelative8},  {0x79, kRelative8},  {0x7A, kRelative8},   {0x7B, kRelative8},
    {0x7C, kRelative8},  {0x7D, kRelative8},  {0x7E, kRelative8},   {0x7F, kRelative8},
    {0x9A, kFarPointer}, {0xC3, kNone},       {0xCA, kImmediate16}, {0xCB, kNone},
    {0xCF, kNone},       {0xE0, kRelative8},  {0xE1, kRelative8},   {0xE2, kRelative8},
    {0xE8, kRelative16}, {0xE9, kRelative16}, {0xEA, kFarPointer},  {0xEB, kRelative8},
};

// The transfer rows are exactly the one-byte rows with a negative value.
constexpr bool transfersMatchOneByteTable() {
  for (const OneByteRow& row : kOneByteTable) {
    if ((row.value < 0) != hasRow(kTransferOperands, row.opcode)) return false;
  }
  for (const TransferRow& row : kTransferOperands) {
    if (!hasRow(kOneByteTable, row.opcode)) return false;
  }
  return true;
}

static_assert(sortedByOpcode(kTransferOperands), "transfer rows must be sorted by opcode");
static_assert(transfersMatchOneByteTable(), "transfer rows and one-byte table disagree");

// Form codes: one-byte table 1, ModR/M table 200 plus the row kind, two-byte table 300 plus the
// row kind; decodeLength reports 0 for any failure.
constexpr int kFormOneByte = 1;
constexpr int kFormModrm = 200;
constexpr int kFormTwoByte = 300;
constexpr int kMissingOneByte = -200;
constexpr int kMissingModrm = -201;
constexpr int kMissingTwoByte = -202;
// Returned when a group or reg-selected opcode has no row for the reg field, and when a two-byte
// walk finds no row (kProvisional - 1).
constexpr int kNoEntry = -101;
// Any result at or below this is a failure, and decodeLength then clears the form.
constexpr int kProvisional = -100;
constexpr int kUndefinedBase = -10000;

// First row of each leading byte (key) in a table whose rows of one key are
// consecutive (N when none), made once at compile time: a lookup is one index.
template <typename Row, size_t N, typename Key>
constexpr std::array<uint16_t, 256> firstRows(const Row (&rows)[N], Key Row::*key) {
  std::array<uint16_t, 256> first{};
  for (uint16_t& f : first) f = static_cast<uint16_t>(N);
  for (size_t i = N; i-- > 0;) first[rows[i].*key] = static_cast<uint16_t>(i);
  return first;
}

constexpr auto kOneByteRows = firstRows(kOneByteTable, &OneByteRow::opcode);
constexpr auto kModrmRows = firstRows(kModrmTable, &ModrmRow::opcode);
constexpr auto kGroupRows = firstRows(kGroupTable, &GroupRow::opcode);
constexpr auto kTwoByteRows = firstRows(kTwoByteTable, &TwoByteRow::first);
constexpr auto kTransferRows = firstRows(kTransferOperands, &TransferRow::opcode);

// ModR/M bits 3-5.
int regField(uint8_t modrm) {
  return (modrm >> 3) & 7;
}

// Reads code[0] and code[1]. Example: 83 with ModR/M C0 selects group row reg 0 (base 2) and
// returns 2. FF with ModR/M 16 selects reg 2 (base -2); mod 0, r/m 6 adds two displacement bytes,
// giving -4, a transfer of length 4.
int decodeModrmTable(const uint8_t* code, int* form) {
  const uint8_t opcode = code[0];
  const uint8_t modrm = code[1];
  size_t i = kModrmRows[opcode];
  if (i == std::size(kModrmTable)) return kMissingModrm;
  const ModrmRow& row = kModrmTable[i];
  // Group matches report form 201 (kRegSelected), not 200 + kGroup, so hasModrmByte and
  // decodeModrmFields treat them like any other ModR/M-table form.
  if (row.kind == kGroup) {
    for (size_t g = kGroupRows[opcode];
         g < std::size(kGroupTable) && kGroupTable[g].opcode == opcode; ++g) {
      if (kGroupTable[g].reg == regField(modrm)) {
        *form = kFormModrm + kRegSelected;
        return modrmLength(kGroupTable[g].base, modrm);
      }
    }
    // For example F6 and F7 have no reg 1 row, so F6 /1 is not decodable.
    return kNoEntry;
  }
  if (row.kind == kRegSelected) {
    // Scans the consecutive rows of this opcode; C6 and C7 have rows only for reg 0, so any other
    // reg field gives kNoEntry.
    for (; i < std::size(kModrmTable) && kModrmTable[i].opcode == opcode; ++i) {
      if (kModrmTable[i].reg == regField(modrm)) {
        *form = kFormModrm + kRegSelected;
        return modrmLength(kModrmTable[i].base, modrm);
      }
    }
    return kNoEntry;
  }
  *form = kFormModrm + row.kind;
  return modrmLength(row.base, modrm);
}

// Reads up to code[2]. A matching kModrmRule row only records its length and the walk continues,
// so a later kFixed or kRegModrm row for the same second byte would still win.
int decodeTwoByteTable(const uint8_t* code, int* form) {
  size_t i = kTwoByteRows[code[0]];
  if (i == std::size(kTwoByteTable)) return kMissingTwoByte;
  int provisional = kProvisional;
  for (; i < std::size(kTwoByteTable) && kTwoByteTable[i].first == code[0]; ++i) {
    const TwoByteRow& row = kTwoByteTable[i];
    // The catch-all row is checked before the second-byte test, so it ends the walk whatever the
    // second byte is. For F2 and F3 it is reached only when no earlier kFixed row matched.
    if (row.kind == kCatchAll) {
      *form = kFormTwoByte + kCatchAll;
      return row.value;
    }
    // kNeverApplied rows pass this test but fall through every branch below, so 0F 20 ends as
    // kProvisional - 1 = -101.
    if (row.second != code[1]) continue;
    if (row.kind == kModrmRule) {
      provisional = modrmLength(row.value, code[2]);
      *form = kFormTwoByte + kModrmRule;
    } else if (row.kind == kRegModrm && regField(code[2]) == row.reg) {
      *form = kFormTwoByte + kRegModrm;
      return modrmLength(row.value, code[2]);
    } else if (row.kind == kFixed) {
      *form = kFormTwoByte + kFixed;
      return row.value;
    }
  }
  // With no match this gives -101. After a kModrmRule match it gives the rule's length minus one.
  // Example: 0F B6 with a mod-3 third byte gives 1 - 1 = 0, so the instruction length is 1.
  return provisional - 1;
}

// Forms whose instruction carries a ModR/M byte: every ModR/M-table form,
// and the two-byte rows that apply the length rule to the third byte.
bool hasModrmByte(int form) {
  return (form >= kFormModrm && form < kFormTwoByte) || form == kFormTwoByte + kModrmRule ||
         form == kFormTwoByte + kRegModrm;
}

// The first `size` operand bytes at `at` (a third byte, as after ENTER's
// word, is left out).
void setImmediate(const CodeView& code, int64_t at, int size, Instruction& instruction) {
  if (size <= 0) return;
  instruction.immediateSize = static_cast<uint8_t>(size >= 2 ? 2 : 1);
  instruction.immediate = size >= 2 ? code.word(at) : code.at(at);
}

// The ModR/M byte follows the opcode, or the second byte for two-byte forms. A disp8 is
// sign-extended into the 16-bit field.
void decodeModrmFields(const CodeView& code, int64_t at, Instruction& instruction) {
  const int modrmAt = instruction.form >= kFormTwoByte ? 2 : 1;
  const uint8_t modrm = code.at(at + modrmAt);
  instruction.hasModrm = true;
  instruction.mod = static_cast<uint8_t>(modrm >> 6);
  instruction.reg = static_cast<uint8_t>(regField(modrm));
  instruction.rm = static_cast<uint8_t>(modrm & 7);
  instruction.direct = instruction.mod == 0 && instruction.rm == 6;
  const int displacementBytes = modrmLength(0, modrm);
  const int64_t displacementAt = at + modrmAt + 1;
  if (displacementBytes == 1) {
    instruction.displacement = static_cast<uint16_t>(static_cast<int8_t>(code.at(displacementAt)));
  } else if (displacementBytes == 2) {
    instruction.displacement = code.word(displacementAt);
  }
  // ModR/M-table values are the row's base plus the displacement; the base
  // counts the ModR/M byte and the immediate.
  if (instruction.form < kFormTwoByte && instruction.result >= 0) {
    setImmediate(code, displacementAt + displacementBytes,
                 instruction.result - displacementBytes - 1, instruction);
  }
}

// The relative target counts from the instruction's first byte. EB FE gives 2 + (-2) = 0, a jump
// to itself. For E8 and E9 the word plus 3 wraps in 16 bits, so FFFD gives 0.
void decodeTransferOperand(const CodeView& code, int64_t at, Instruction& instruction) {
  const size_t row = kTransferRows[instruction.opcode];
  if (row == std::size(kTransferOperands)) return;
  switch (kTransferOperands[row].operand) {
    case kImmediate16:
      setImmediate(code, at + 1, 2, instruction);
      break;
    case kRelative8:
      setImmediate(code, at + 1, 1, instruction);
      instruction.relative = true;
      instruction.relativeTarget =
          static_cast<int16_t>(2 + static_cast<int8_t>(instruction.immediate));
      break;
    case kRelative16:
      setImmediate(code, at + 1, 2, instruction);
      instruction.relative = true;
      instruction.relativeTarget =
          static_cast<int16_t>(static_cast<uint16_t>(instruction.immediate + 3));
      break;
    case kFarPointer:
      setImmediate(code, at + 1, 2, instruction);
      // A far pointer stores its offset word first (kept as the immediate) and the segment word at
      // at+3.
      instruction.segment = code.word(at + 3);
      break;
    case kNone:
      break;
  }
}

}  // namespace

// mod 1 adds one byte; mod 2, or mod 0 with r/m 6, adds two; mod 3 adds nothing. Example: base -2
// with mod 1 gives -3.
int modrmLength(int base, uint8_t modrm) {
  const int mod = modrm >> 6;
  int extra = 0;
  if (mod == 1) {
    extra = 1;
  } else if (mod == 2 || (mod == 0 && (modrm & 7) == 6)) {
    extra = 2;
  }
  return base < 0 ? base - extra : base + extra;
}

// Reads up to three bytes through the raw pointer, so the caller must make all three readable.
// formOut may be null.
int decodeLength(const uint8_t* code, int* formOut) {
  int form = 0;
  int result = 0;
  switch (kByteClass[code[0]]) {
    case kUndefined:
      result = kUndefinedBase - code[0];
      break;
    case kOneByte: {
      const size_t i = kOneByteRows[code[0]];
      if (i == std::size(kOneByteTable)) {
        result = kMissingOneByte;
      } else {
        form = kFormOneByte;
        result = kOneByteTable[i].value;
      }
      break;
    }
    case kModrm:
      result = decodeModrmTable(code, &form);
      break;
    // Only kTwoByte remains: 0F, F2 and F3.
    default:
      result = decodeTwoByteTable(code, &form);
      break;
  }
  if (result <= kProvisional) form = 0;
  if (formOut) *formOut = form;
  return result;
}

// Bytes past `available` read as zero through CodeView, so a truncated instruction decodes as if
// zero-padded.
int decodeLengthBounded(const uint8_t* code, int available, int* formOut) {
  const Instruction instruction = decodeInstruction(CodeView{code, available}, 0);
  if (formOut) *formOut = instruction.form;
  return instruction.result;
}

Instruction decodeInstruction(const CodeView& code, int64_t at) {
  // Going through CodeView makes bytes past the code read as zero.
  const uint8_t bytes[3] = {code.at(at), code.at(at + 1), code.at(at + 2)};
  Instruction instruction;
  instruction.opcode = bytes[0];
  instruction.result = decodeLength(bytes, &instruction.form);
  const int result = instruction.result;
  // Leaves the record with kind kNotDecodable and length 0.
  if (result <= kNotDecodable) return instruction;
  instruction.kind = result < 0 ? InstructionClass::kTransfer : InstructionClass::kOrdinary;
  // E8's -3 gives length 3; 04's 1 gives length 2.
  instruction.length = result < 0 ? -result : result + 1;
  // ModR/M forms are checked first, so FF /2 to /5 transfers take their fields from the ModR/M
  // byte and never reach decodeTransferOperand. Two-byte kFixed and kCatchAll forms get no operand
  // fields.
  if (hasModrmByte(instruction.form)) {
    decodeModrmFields(code, at, instruction);
  } else if (instruction.kind == InstructionClass::kTransfer) {
    decodeTransferOperand(code, at, instruction);
  } else if (instruction.form == kFormOneByte) {
    setImmediate(code, at + 1, result, instruction);
  }
  return instruction;
}

}  // namespace sv
