// CRC-32 with the reflected polynomial 0xEDB88320, register preset to
// 0xFFFFFFFF and no final inversion.  Protects scan.dat and tree files, keys
// removal records by virus name and forms validation codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv {

inline constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

// Continues crc over size bytes.
uint32_t crc32Update(uint32_t crc, const void* data, size_t size);
// Continues crc over count zero bytes without visiting them (the time
// grows with the number of bits of count).
uint32_t crc32Zeros(uint32_t crc, uint64_t count);
inline uint32_t crc32(const void* data, size_t size) {
  return crc32Update(kCrcStart, data, size);
}

}  // namespace sv
