// The check record appended to the built sv executable by the build (tool
// selfcheck) and verified at start-up: 16 bytes at the very end of the file,
//   magic "VLTCHECK" | covered length (32-bit LE) | CRC-32 of the covered bytes (32-bit LE)
// where the covered bytes are everything before the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/bytes.h"

namespace sv {

inline constexpr char kCheckMagic[8] = {'V', 'L', 'T', 'C', 'H', 'E', 'C', 'K'};
inline constexpr size_t kCheckRecordSize = 16;

struct CheckRecord {
  uint32_t coveredLength = 0;
  uint32_t crc = 0;
};

// Reads a record; false when the bytes are not one.
inline bool parseCheckRecord(const uint8_t* bytes, CheckRecord* record) {
  if (std::memcmp(bytes, kCheckMagic, sizeof(kCheckMagic)) != 0) return false;
  record->coveredLength = host::le32(bytes + 8);
  record->crc = host::le32(bytes + 12);
  return true;
}

inline void writeCheckRecord(const CheckRecord& record, uint8_t* bytes) {
  std::memcpy(bytes, kCheckMagic, sizeof(kCheckMagic));
  for (int i = 0; i < 4; ++i) {
    bytes[8 + i] = static_cast<uint8_t>(record.coveredLength >> (8 * i));
    bytes[12 + i] = static_cast<uint8_t>(record.crc >> (8 * i));
  }
}

}  // namespace sv
