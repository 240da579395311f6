// The small decoder of 16-bit x86 instructions the walkers share: the
// operand form classes of a ModR/M byte and their lengths, the form masks
// the walkers accept, opcode tables of rows keyed by opcode ranges, and the
// bounded view of the bytes a walk reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace scan::walker {

// ------------------------------------------------------ ModR/M fields
constexpr uint8_t mod_of(uint8_t modrm) {
  return modrm >> 6;
}
constexpr uint8_t reg_of(uint8_t modrm) {
  return (modrm >> 3) & 7;
}
constexpr uint8_t rm_of(uint8_t modrm) {
  return modrm & 7;
}
// mod x 8 + rm: 0 to 31.
constexpr uint8_t form_index(uint8_t modrm) {
  return static_cast<uint8_t>(mod_of(modrm) * 8 + rm_of(modrm));
}
constexpr bool is_memory_form(uint8_t modrm) {
  return mod_of(modrm) != 3;
}

// 16-bit registers by their number in a ModR/M or opcode.
enum Reg16 : uint8_t { kAx, kCx, kDx, kBx, kSp, kBp, kSi, kDi };

// ------------------------------------------------- operand form classes
// One bit per class; a form mask is a set of them.  bytes: the ModR/M byte
// and its displacement.
struct FormClass {
  uint16_t bit;
  uint8_t mod;
  uint8_t first_rm;
  uint8_t last_rm;
  uint8_t bytes;
};

inline constexpr FormClass kFormClasses[] = {
    {0x001, 0, 0, 3, 1},  // [BX+SI] [BX+DI] [BP+SI] [BP+DI]
    {0x002, 0, 4, 5, 1},  // [SI] [DI]
    {0x004, 0, 6, 6, 3},  // [16-bit address]
    {0x008, 0, 7, 7, 1},  // [BX]
    {0x010, 1, 0, 3, 2},  // two registers + d8
    {0x020, 1, 4, 5, 2},  // [SI+d8] [DI+d8]
    {0x040, 1, 6, 7, 2},  // [BP+d8] [BX+d8]
    {0x080, 2, 0, 3, 3},  // two registers + d16
    {0x100, 2, 4, 5, 3},  // [SI+d16] [DI+d16]
    {0x200, 2, 6, 7, 3},  // [BP+d16] [BX+d16]
    {0x400, 3, 0, 7, 1},  // register
};

// The rows cover the form indexes 0 to 31 in order, one bit each.
constexpr bool form_classes_in_order() {
  int next_form = 0;
  uint16_t next_bit = 1;
  for (const FormClass& c : kFormClasses) {
    if (c.bit != next_bit || c.mod * 8 + c.first_rm != next_form || c.last_rm < c.first_rm)
      return false;
    next_form = c.mod * 8 + c.last_rm + 1;
    next_bit = static_cast<uint16_t>(next_bit << 1);
  }
  return next_form == 32;
}
static_assert(form_classes_in_order());

struct Form {
  uint16_t bit = 0;
  uint8_t bytes = 0;
};

constexpr std::array<Form, 32> forms_by_index() {
  std::array<Form, 32> forms{};
  for (const FormClass& c : kFormClasses)
    for (int rm = c.first_rm; rm <= c.last_rm; ++rm) forms[c.mod * 8 + rm] = {c.bit, c.bytes};
  return forms;
}
inline constexpr std::array<Form, 32> kForms = forms_by_index();

constexpr uint16_t form_bit(uint8_t modrm) {
  return kForms[form_index(modrm)].bit;
}
// Bytes taken by the ModR/M byte and its displacement.
constexpr uint8_t modrm_bytes(uint8_t modrm) {
  return kForms[form_index(modrm)].bytes;
}
constexpr bool in_mask(uint8_t modrm, uint16_t mask) {
  return (form_bit(modrm) & mask) != 0;
}

// ------------------------------------------------------------ form masks
constexpr uint16_t kAnyForm = 0x7FF;
constexpr uint16_t kRegOrDisp16 = 0x700;       // register, [SI|DI|BP|BX + d16]
constexpr uint16_t kRegDisp16OrPlain = 0x70A;  // the same, [SI], [DI], [BX]
constexpr uint16_t kRegister = 0x400;
constexpr uint16_t kRegOrPlain = 0x40A;    // register, [SI], [DI], [BX]
constexpr uint16_t kRegOrAddress = 0x404;  // register, [16-bit address]
constexpr uint16_t kMemory = 0x3FF;        // every memory form
constexpr uint16_t kPointer = 0x06A;       // [SI] [DI] [BX], [SI|DI|BP|BX + d8]
constexpr uint16_t kAddress = 0x004;       // [16-bit address]

// --------------------------------------------------------- opcode tables
// A walker's opcode table is rows keyed by an opcode range (first..last),
// in increasing order without overlap; an opcode without a row is not an
// instruction the walker accepts.
template <typename Row, size_t N>
constexpr bool rows_in_order(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].first > rows[i].last) return false;
    if (i > 0 && rows[i - 1].last >= rows[i].first) return false;
  }
  return true;
}

template <typename Row>
class OpcodeTable {
 public:
  template <size_t N>
  constexpr explicit OpcodeTable(const Row (&rows)[N]) : rows_(rows) {
    for (size_t i = 0; i < N; ++i)
      for (int op = rows[i].first; op <= rows[i].last; ++op)
        index_[op] = static_cast<uint16_t>(i + 1);
  }
  // The row of opcode, or null.
  constexpr const Row* find(uint8_t opcode) const {
    return index_[opcode] != 0 ? &rows_[index_[opcode] - 1] : nullptr;
  }

 private:
  const Row* rows_;
  std::array<uint16_t, 256> index_{};
};

// --------------------------------------------------------- bounded bytes
// The bytes a walk reads.  Positions are offsets from bytes, signed where a
// rule can lead before the start; every read is checked with has() first.
struct Code {
  uint8_t* bytes = nullptr;
  size_t size = 0;

  constexpr bool has(ptrdiff_t at, size_t count) const {
    return at >= 0 && static_cast<size_t>(at) <= size && count <= size - static_cast<size_t>(at);
  }
  constexpr uint8_t& operator[](ptrdiff_t at) const { return bytes[at]; }
  constexpr uint16_t word(ptrdiff_t at) const {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
  }
  // The byte at `at` as a signed displacement.
  constexpr int8_t disp8(ptrdiff_t at) const { return static_cast<int8_t>(bytes[at]); }
  // The word at `at` as a signed displacement.
  constexpr int16_t disp16(ptrdiff_t at) const { return static_cast<int16_t>(word(at)); }
};

}  // namespace scan::walker
