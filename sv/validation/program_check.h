// The check record appended to the built sv program file (tools/selfcheck)
// and verified at start-up: 16 bytes at the very end of the file,
//   magic "VLTCHECK" | covered length (32-bit LE) | CRC-32 of the covered bytes (32-bit LE)
// where the covered bytes are everything before the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bytes.h"

namespace sv {

inline constexpr size_t kCheckRecordSize = 16;

struct CheckRecord {
  uint32_t coveredLength = 0;
  uint32_t crc = 0;
};

void writeCheckRecord(const CheckRecord& record, uint8_t* out);  // kCheckRecordSize bytes
// The record of the first `covered` bytes of file, read through buffer;
// false when they cannot be read or a record cannot cover them.
bool checkRecordOf(const host::ByteSource& file, uint64_t covered, uint8_t* buffer,
                   size_t bufferSize, CheckRecord* record);
// Whether file ends with the record of everything before it.
bool endsWithCheckRecord(const host::ByteSource& file, uint8_t* buffer, size_t bufferSize);

}  // namespace sv
