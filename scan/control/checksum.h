// The 16-bit checksums of scan: reflected CRC tables built from a
// generator given as its bit positions, and the byte update they share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace scan {

using ChecksumTable = std::array<uint16_t, 256>;

// The reflected table of the generator whose terms are the given powers
// (16 and below): entry i is i shifted right eight times, XORed with the
// reflected generator whenever a 1 bit falls out.
constexpr ChecksumTable build_checksum_table(std::initializer_list<int> powers) {
  uint32_t reflected = 0;
  for (int power : powers) {
    if (power < 16) reflected |= 0x8000u >> power;
  }
  ChecksumTable table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) != 0 ? (r >> 1) ^ reflected : r >> 1;
    table[i] = static_cast<uint16_t>(r);
  }
  return table;
}

// The first checksum: x^16 + x^15 + x^2 + 1.
inline constexpr ChecksumTable kChecksumT1 = build_checksum_table({16, 15, 2, 0});
static_assert(kChecksumT1[1] == 0xC0C1 && kChecksumT1[255] == 0x4040, "first checksum table");

inline uint32_t checksum_update(const ChecksumTable& table, uint32_t r, const uint8_t* bytes,
                                size_t count) {
  for (size_t i = 0; i < count; ++i) r = table[(r ^ bytes[i]) & 0xFF] ^ (r >> 8);
  return r;
}

}  // namespace scan
