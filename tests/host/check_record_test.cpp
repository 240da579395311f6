// The check record at the end of a program file: a record made by one rule
// is accepted by it and refused when any part of the file or record
// changes; the check is the same read in small or large pieces.
#include "host/check_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A plain byte sum, kept to 16 bits: enough to tell a changed byte.
uint32_t sum(uint32_t value, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) value = value * 31 + bytes[i];
  return value;
}

constexpr host::CheckRule kRule{{'T', 'E', 'S', 'T', 'C', 'H', 'E', 'K'}, 7, sum, 0xFFFF};

std::vector<uint8_t> withRecord(std::vector<uint8_t> bytes) {
  uint8_t piece[5];
  uint8_t record[host::kCheckRecordSize];
  EXPECT_TRUE(host::checkRecordOf(kRule, host::memoryBytes(bytes.data(), bytes.size()),
                                  bytes.size(), piece, sizeof piece, record));
  bytes.insert(bytes.end(), record, record + sizeof record);
  return bytes;
}

bool intact(const std::vector<uint8_t>& file, size_t pieceSize = 4) {
  std::vector<uint8_t> piece(pieceSize);
  return host::endsWithCheckRecord(kRule, host::memoryBytes(file.data(), file.size()),
                                   piece.data(), piece.size());
}

TEST(CheckRecord, MatchesOnlyTheFileItWasMadeFor) {
  const std::vector<uint8_t> program = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const std::vector<uint8_t> file = withRecord(program);
  ASSERT_EQ(file.size(), program.size() + host::kCheckRecordSize);
  EXPECT_TRUE(intact(file));
  EXPECT_TRUE(intact(file, 1000));  // the pieces a file is read in do not matter
  EXPECT_EQ(file[program.size() + 12 + 2], 0);  // the kept bits only
  EXPECT_EQ(file[program.size() + 12 + 3], 0);
  for (size_t at : {size_t{0}, program.size() - 1, program.size(), program.size() + 8,
                    program.size() + 12, file.size() - 1}) {
    std::vector<uint8_t> changed = file;
    changed[at] ^= 0x40;  // a covered byte, the magic, the length, the check
    EXPECT_FALSE(intact(changed)) << at;
  }
  std::vector<uint8_t> appended = file;
  appended.push_back(0);
  EXPECT_FALSE(intact(appended));
  EXPECT_FALSE(intact(std::vector<uint8_t>(file.end() - 15, file.end())));  // shorter than a record
  EXPECT_TRUE(intact(withRecord({})));  // nothing covered
}

}  // namespace
