#include "sv/validation/crc32.h"

#include <array>

namespace sv {
namespace {

// Slicing by eight: table[k][b] is the CRC of byte b followed by k zero
// bytes, so eight bytes are folded in per step with eight lookups.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables makeTables() {
  Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    tables[0][i] = value;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t previous = tables[k - 1][i];
      tables[k][i] = tables[0][previous & 0xFF] ^ (previous >> 8);
    }
  }
  return tables;
}

constexpr Tables kTables = makeTables();

// A 32 x 32 matrix over GF(2), column i the image of bit i.
using Matrix = std::array<uint32_t, 32>;

uint32_t times(const Matrix& matrix, uint32_t vector) {
  uint32_t sum = 0;
  for (int i = 0; vector != 0; ++i, vector >>= 1) {
    if ((vector & 1) != 0) sum ^= matrix[static_cast<size_t>(i)];
  }
  return sum;
}

Matrix squared(const Matrix& matrix) {
  Matrix out{};
  for (size_t i = 0; i < 32; ++i) out[i] = times(matrix, matrix[i]);
  return out;
}

}  // namespace

// A zero byte changes the register linearly (no input bits to mix in), so
// count zero bytes are the one-byte operator to the power count, applied
// by squaring.
uint32_t crc32Zeros(uint32_t crc, uint64_t count) {
  Matrix power{};
  for (size_t i = 0; i < 32; ++i) {
    const uint32_t bit = uint32_t{1} << i;
    power[i] = kTables[0][bit & 0xFF] ^ (bit >> 8);
  }
  for (; count != 0; count >>= 1) {
    if ((count & 1) != 0) crc = times(power, crc);
    if (count > 1) power = squared(power);
  }
  return crc;
}

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto& t = kTables;
  for (; size >= 8; size -= 8, bytes += 8) {
    // Little-endian assembly: the first byte is the lowest, as the
    // reflected CRC takes it.
    const uint32_t low = crc ^ (uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                                uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (; size > 0; --size, ++bytes) crc = t[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace sv
