// CRC-32 (reflected 0xEDB88320, preset all ones, no final inversion).
#include "sv/validation/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Bit by bit, as the definition reads.
uint32_t reference(uint32_t crc, const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

TEST(Crc32, CheckValueAndEveryLengthAndSplit) {
  // The usual check value of "123456789" is 0xCBF43926 after the final
  // inversion this CRC leaves out.
  EXPECT_EQ(sv::crc32("123456789", 9), ~0xCBF43926u);
  std::mt19937 random(3);
  std::vector<uint8_t> bytes(300);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t split = 0; split <= length; ++split) {
      uint32_t crc = sv::crc32Update(sv::kCrcStart, bytes.data(), split);
      crc = sv::crc32Update(crc, bytes.data() + split, length - split);
      ASSERT_EQ(crc, reference(sv::kCrcStart, bytes, 0, length)) << length << " " << split;
    }
  }
  EXPECT_EQ(sv::crc32(bytes.data(), bytes.size()),
            reference(sv::kCrcStart, bytes, 0, bytes.size()));
}

TEST(Crc32, ZeroBytesWithoutVisitingThem) {
  const std::vector<uint8_t> zeros(70000, 0);
  for (uint64_t count : {0u, 1u, 2u, 7u, 8u, 255u, 16383u, 65536u, 70000u}) {
    for (uint32_t crc : {sv::kCrcStart, 0u, 0x12345678u}) {
      EXPECT_EQ(sv::crc32Zeros(crc, count), reference(crc, zeros, 0, count)) << count;
    }
  }
}

}  // namespace
