// The check record a build appends to a program file and the program
// verifies at start-up: 16 bytes at the very end,
//   magic (8 bytes) | covered length (32-bit LE) | check value (32-bit LE)
// where the covered bytes are everything before the record and the check
// value is each program's own checksum of them (CheckRule).  Both
// scanners and tools/selfcheck compute it through these routines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bytes.h"

namespace host {

inline constexpr size_t kCheckRecordSize = 16;
inline constexpr size_t kCheckMagicSize = 8;

// A program's checksum: its register before the first byte, the step over
// a run of bytes, and the bits of the register the record keeps.
struct CheckRule {
  uint8_t magic[kCheckMagicSize];
  uint32_t start;
  uint32_t (*update)(uint32_t value, const uint8_t* bytes, size_t size);
  uint32_t kept;
};

// The record of the first `covered` bytes of file, read through buffer;
// false when they cannot be read or a record cannot cover them.
bool checkRecordOf(const CheckRule& rule, const ByteSource& file, uint64_t covered,
                   uint8_t* buffer, size_t bufferSize, uint8_t* record);
// Whether file ends with the record of everything before it.
bool endsWithCheckRecord(const CheckRule& rule, const ByteSource& file, uint8_t* buffer,
                         size_t bufferSize);

}  // namespace host
