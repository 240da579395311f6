// The check record the build appends to the scan executable (tool
// selfcheck --scan) and start-up verifies: 16 bytes at the very end,
//   magic "VLTSCANK" | covered length (32-bit LE) | check (32-bit LE)
// where the check is the first checksum, register preset to all ones, over
// every byte before the record (its low 16 bits, zero-extended).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/bytes.h"
#include "scan/control/checksum.h"

namespace scan {

inline constexpr char kProgramCheckMagic[8] = {'V', 'L', 'T', 'S', 'C', 'A', 'N', 'K'};
inline constexpr size_t kProgramCheckSize = 16;
inline constexpr uint32_t kProgramCheckStart = 0xFFFFFFFFu;

struct ProgramCheck {
  uint32_t coveredLength = 0;
  uint32_t check = 0;
};

// Reads a record; false when the bytes are not one.
inline bool parse_program_check(const uint8_t* bytes, ProgramCheck* record) {
  if (std::memcmp(bytes, kProgramCheckMagic, sizeof kProgramCheckMagic) != 0) return false;
  record->coveredLength = host::le32(bytes + 8);
  record->check = host::le32(bytes + 12);
  return true;
}

inline void write_program_check(const ProgramCheck& record, uint8_t* bytes) {
  std::memcpy(bytes, kProgramCheckMagic, sizeof kProgramCheckMagic);
  for (int i = 0; i < 4; ++i) {
    bytes[8 + i] = static_cast<uint8_t>(record.coveredLength >> (8 * i));
    bytes[12 + i] = static_cast<uint8_t>(record.check >> (8 * i));
  }
}

// The value a record holds after the register ran over the covered bytes.
inline uint32_t program_check_value(uint32_t r) {
  return r & 0xFFFF;
}

// true when the running program's file matches its record (a file that
// cannot be found or opened is not checked).
bool program_file_intact();

}  // namespace scan
