// Instruction length decoder: the three tables of decoder_tables.h applied
// to the first one to three bytes of an instruction.

#include "sv/engine/decoder.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "sv/engine/decoder_tables.h"

namespace sv {
namespace {

using namespace decoder;

template <typename Row, size_t N>
constexpr bool sortedByOpcode(const Row (&rows)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (rows[i].opcode < rows[i - 1].opcode) return false;
  }
  return true;
}

constexpr bool twoByteGrouped() {
  for (size_t i = 1; i < std::size(kTwoByteTable); ++i) {
    if (kTwoByteTable[i].first < kTwoByteTable[i - 1].first) return false;
  }
  return true;
}

template <typename Row, size_t N>
constexpr bool hasRow(const Row (&rows)[N], int opcode) {
  for (const Row& row : rows) {
    if (row.opcode == opcode) return true;
  }
  return false;
}

// Every byte of a class has rows in that class's table, and no other byte.
constexpr bool classesMatchTables() {
  for (int b = 0; b < 256; ++b) {
    const ByteClass c = static_cast<ByteClass>(kByteClass[b]);
    if ((c == kOneByte) != hasRow(kOneByteTable, b)) return false;
    if ((c == kModrm) != hasRow(kModrmTable, b)) return false;
    bool twoByte = false;
    for (const TwoByteRow& row : kTwoByteTable) twoByte = twoByte || row.first == b;
    if ((c == kTwoByte) != twoByte) return false;
  }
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
static_assert(kByteClass[0xD6] == kUndefined && kByteClass[0xF1] == kUndefined);

constexpr int kFormOneByte = 1;
constexpr int kFormModrm = 200;
constexpr int kFormTwoByte = 300;
constexpr int kMissingOneByte = -200;
constexpr int kMissingModrm = -201;
constexpr int kMissingTwoByte = -202;
constexpr int kNoEntry = -101;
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

int regField(uint8_t modrm) {
  return (modrm >> 3) & 7;
}

int decodeModrmTable(const uint8_t* code, int* form) {
  const uint8_t opcode = code[0];
  const uint8_t modrm = code[1];
  size_t i = kModrmRows[opcode];
  if (i == std::size(kModrmTable)) return kMissingModrm;
  const ModrmRow& row = kModrmTable[i];
  if (row.kind == kGroup) {
    for (size_t g = kGroupRows[opcode];
         g < std::size(kGroupTable) && kGroupTable[g].opcode == opcode; ++g) {
      if (kGroupTable[g].reg == regField(modrm)) {
        *form = kFormModrm + kRegSelected;
        return modrmLength(kGroupTable[g].base, modrm);
      }
    }
    return kNoEntry;
  }
  if (row.kind == kRegSelected) {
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

int decodeTwoByteTable(const uint8_t* code, int* form) {
  size_t i = kTwoByteRows[code[0]];
  if (i == std::size(kTwoByteTable)) return kMissingTwoByte;
  int provisional = kProvisional;
  for (; i < std::size(kTwoByteTable) && kTwoByteTable[i].first == code[0]; ++i) {
    const TwoByteRow& row = kTwoByteTable[i];
    if (row.kind == kCatchAll) {
      *form = kFormTwoByte + kCatchAll;
      return row.value;
    }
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
  return provisional - 1;
}

}  // namespace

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
    default:
      result = decodeTwoByteTable(code, &form);
      break;
  }
  if (result <= kProvisional) form = 0;
  if (formOut) *formOut = form;
  return result;
}

int decodeLengthBounded(const uint8_t* code, int available, int* formOut) {
  if (available >= 3) return decodeLength(code, formOut);
  uint8_t padded[3] = {};
  for (int i = 0; i < available; ++i) padded[i] = code[i];
  return decodeLength(padded, formOut);
}

}  // namespace sv
