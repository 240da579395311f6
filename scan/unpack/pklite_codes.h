// PKLITE's fixed code tables: the bit codes of the distance's high byte and
// of the match lengths, normal and large model.  A code is read with its
// first bit highest; each row gives the code and its value.  The decoder
// looks codes up in dense arrays made from the rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace scan::unpack {

struct CodeRow {
  uint8_t code;
  uint8_t value;
};

// Distance high byte: 3, 4 or 5 bits after a 0 bit (a 1 bit alone is 0);
// codes past 22 take one more bit and stand for themselves.
inline constexpr CodeRow kDistanceHighRows[] = {
    {0, 1},  {1, 2},  {4, 3},   {5, 4},   {6, 5},   {7, 6},   {16, 7},
    {17, 8}, {18, 9}, {19, 10}, {20, 11}, {21, 12}, {22, 13},
};

// Normal model: 2, 3 or 4 bits; 10 escapes to a byte (10 + byte, 265 ends).
inline constexpr CodeRow kNormalLengthRows[] = {
    {0, 3}, {2, 2}, {3, 10}, {4, 4}, {5, 5}, {12, 6}, {13, 7}, {14, 8}, {15, 9},
};
inline constexpr unsigned kNormalEscape = 10;
inline constexpr unsigned kNormalEnd = 265;

// Large model: the codes 2 and 3 of the first two bits are the lengths 2 and
// 3; the others go on through three stages of codes.  25 escapes to a byte
// (25 + byte; 279 marks a segment, 280 ends).
inline constexpr CodeRow kLargeLengthARows[] = {
    {0, 4}, {2, 5}, {3, 6}, {4, 7}, {10, 8}, {11, 9}, {12, 10},
};
inline constexpr CodeRow kLargeLengthBRows[] = {
    {2, 11}, {3, 12}, {4, 25}, {10, 13}, {11, 14}, {12, 15},
};
inline constexpr CodeRow kLargeLengthCRows[] = {
    {2, 16}, {3, 17}, {4, 18}, {10, 19}, {11, 20}, {12, 21}, {13, 22}, {14, 23}, {15, 24},
};
inline constexpr unsigned kLargeEscape = 25;
inline constexpr unsigned kLargeSegment = 279;
inline constexpr unsigned kLargeEnd = 280;

template <size_t N>
constexpr bool ascending(const CodeRow (&rows)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (rows[i - 1].code >= rows[i].code) return false;
  }
  return true;
}
static_assert(ascending(kDistanceHighRows) && ascending(kNormalLengthRows) &&
              ascending(kLargeLengthARows) && ascending(kLargeLengthBRows) &&
              ascending(kLargeLengthCRows));

// Value by code; codes without a row are 0 (the decoder never forms them).
template <size_t Size, size_t N>
constexpr std::array<uint8_t, Size> dense(const CodeRow (&rows)[N]) {
  std::array<uint8_t, Size> table{};
  for (const CodeRow& row : rows) table[row.code] = row.value;
  return table;
}

inline constexpr auto kDistanceHigh = dense<23>(kDistanceHighRows);
inline constexpr auto kNormalLength = dense<16>(kNormalLengthRows);
inline constexpr auto kLargeLengthA = dense<13>(kLargeLengthARows);
inline constexpr auto kLargeLengthB = dense<13>(kLargeLengthBRows);
inline constexpr auto kLargeLengthC = dense<16>(kLargeLengthCRows);

}  // namespace scan::unpack
