// The check record the build appends to the scan executable (tool
// selfcheck --scan) and start-up verifies: 16 bytes at the very end,
//   magic "VLTSCANK" | covered length (32-bit LE) | check (32-bit LE)
// where the check is the first checksum, register preset to all ones, over
// every byte before the record (its low 16 bits, zero-extended).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bytes.h"

namespace scan {

inline constexpr size_t kProgramCheckSize = 16;

struct ProgramCheck {
  uint32_t coveredLength = 0;
  uint32_t check = 0;
};

void write_program_check(const ProgramCheck& record, uint8_t* out);  // kProgramCheckSize bytes
// The record of the first `covered` bytes of file, read through buffer;
// false when they cannot be read or a record cannot cover them.
bool program_check_of(const host::ByteSource& file, uint64_t covered, uint8_t* buffer,
                      size_t buffer_size, ProgramCheck* record);
// Whether file ends with the record of everything before it.
bool ends_with_program_check(const host::ByteSource& file, uint8_t* buffer, size_t buffer_size);

// true when the running program's file matches its record (a file that
// cannot be found or opened is not checked).
bool program_file_intact();

}  // namespace scan
