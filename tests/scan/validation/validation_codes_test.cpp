// The checksum tables against the bit-by-bit definition, the header's size
// fields and the packed stamps.
#include <gtest/gtest.h>

#include <string>

#include "scan/validation/codes.h"

namespace {

// The reflected CRC of the generator (reflected form), one bit at a time.
uint16_t bitwise(uint16_t reflected, uint16_t r, const std::string& text) {
  // Folds each byte into the low end of the register, then shifts right eight times, XORing in the
  // reflected generator whenever a 1 is shifted out; no final XOR is applied.
  for (unsigned char c : text) {
    r ^= c;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) != 0 ? (r >> 1) ^ reflected : r >> 1;
  }
  return r;
}

TEST(ValidationCodes, TablesAreTheReflectedCrcsOfTheirGenerators) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  struct Row {
    const scan::ChecksumTable& table;
    uint16_t reflected;
  } rows[] = {{scan::kChecksumT1, 0xA001}, {scan::kChecksumT2, 0x8408}, {scan::kChecksumT3, 0xA6BC}};
  for (const Row& row : rows) {
    for (uint16_t start : {uint16_t{0}, scan::kStartCrc1, uint16_t{0xFFFF}}) {
      EXPECT_EQ(scan::checksum16(row.table, start, p, text.size()), bitwise(row.reflected, start, text));
    }
  }
  // The biased form sums the bytes as a scan buffer holds them.
  std::string held = text;
  // checksum16_biased is given the plain text, yet it must equal the bit-by-bit CRC of that text
  // with kPatternBias added to each byte.
  for (char& c : held) c = static_cast<char>(c + scan::kPatternBias);
  EXPECT_EQ(scan::checksum16_biased(scan::kChecksumT2, 7, p, text.size()),
            bitwise(0x8408, 7, held));
}

TEST(ValidationCodes, ImageSizeFromTheHeader) {
  // Image = (pages − 1) × 512 + lastPage, or pages × 512 when lastPage is 0. So 3 pages with 100
  // give 1124, a lastPage of 512 counts as a full page, and 0 pages with 1 give −511; the XZ
  // signature, or only 5 bytes, gives −1.
  struct Row {
    const char* signature;
    uint16_t lastPage, pages;
    size_t count;
    int64_t image;
  } rows[] = {
      {"MZ", 0, 3, 6, 1536},  {"MZ", 100, 3, 6, 1124}, {"ZM", 100, 3, 28, 1124},
      {"MZ", 512, 2, 6, 1024},  // a full last page stated as 512
      {"MZ", 1, 0, 6, -511},    {"XZ", 0, 3, 6, -1},   {"MZ", 0, 3, 5, -1},
  };
  for (const Row& row : rows) {
    uint8_t h[28] = {};
    h[0] = static_cast<uint8_t>(row.signature[0]);
    h[1] = static_cast<uint8_t>(row.signature[1]);
    host::putLe16(h + 2, row.lastPage);
    host::putLe16(h + 4, row.pages);
    EXPECT_EQ(scan::exe_image_size(h, row.count), row.image) << row.lastPage << " " << row.pages;
  }
  uint8_t h[6] = {'M', 'Z'};
  // 1034 = 2 × 512 + 10, so 3 pages with 10 bytes in the last.
  ASSERT_TRUE(scan::set_image_size(h, 1034));
  EXPECT_EQ(host::le16(h + 2), 10);
  EXPECT_EQ(host::le16(h + 4), 3);
  // 65535 full pages is the most the 16-bit count can state; the refused size leaves the pages
  // field as the previous call set it.
  EXPECT_TRUE(scan::set_image_size(h, 65535u * 512));
  EXPECT_FALSE(scan::set_image_size(h, 65535u * 512 + 1));
  EXPECT_EQ(host::le16(h + 4), 65535);
}

TEST(ValidationCodes, StampsPackAsDos) {
  host::FileTime t;
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 13;
  t.minute = 45;
  t.second = 58;
  const scan::FileStamps s = scan::pack_stamps(t);
  // Years since 1980 (44) go in bits 9–15, the month in 5–8 and the day in 0–4; the hour goes in
  // 11–15, the minute in 5–10 and the seconds, halved (58 → 29), in 0–4.
  EXPECT_EQ(s.date, (44 << 9) | (2 << 5) | 29);
  EXPECT_EQ(s.time, (13 << 11) | (45 << 5) | 29);
}

}  // namespace
