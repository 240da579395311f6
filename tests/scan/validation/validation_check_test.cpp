// The accumulator: records found and compared while a file is read, in
// any pieces the reader hands over.
#include <gtest/gtest.h>

#include "tests/scan/validation/validation_support.h"

namespace {

using namespace valtest;
using Items = std::vector<std::string>;

constexpr scan::FileStamps kStamps{0x5821, 0x6A4F};

scan::ValidationFacts facts(bool recovery, bool program = true) {
  scan::ValidationFacts f;
  f.program = program;
  f.recovery = recovery;
  f.wholeFileSums = true;
  f.stamps = kStamps;
  return f;
}

// Every length, record kind and way of cutting the file into pieces finds
// the record at its place and nothing changed, with the same sums.
TEST(ValidationCheck, ValidatedFilesReadUnchangedInAnyPieces) {
  const std::vector<std::vector<size_t>> cuts = {{}, {1}, {7}, {51, 53, 4000}, {4096}, {9}};
  for (size_t length : {1, 5, 27, 28, 29, 100, 4096, 9000}) {
    for (bool recovery : {false, true}) {
      const Bytes file = validated(body(length), recovery, kStamps);
      const scan::ValidationCheck whole = read_check(file, facts(recovery));
      SCOPED_TRACE(std::to_string(length) + (recovery ? " with extension" : " plain"));
      EXPECT_TRUE(whole.found);
      EXPECT_EQ(whole.recordAt, length);
      EXPECT_EQ(whole.extension, recovery);
      EXPECT_EQ(items(whole.differences), Items{});
      EXPECT_EQ(whole.trailing, recovery ? 52 : 10);
      for (const auto& cut : cuts) {
        const scan::ValidationCheck c = read_check(file, facts(recovery), cut);
        EXPECT_EQ(c.recordAt, whole.recordAt);
        EXPECT_EQ(c.crc12(), whole.crc12());
        EXPECT_EQ(c.crc3, whole.crc3);
        EXPECT_EQ(c.wholeSum4, whole.wholeSum4);
        EXPECT_EQ(c.wholeSum5, whole.wholeSum5);
        EXPECT_EQ(c.extension, whole.extension);
      }
    }
  }
}

TEST(ValidationCheck, ChangesAreNamed) {
  struct Row {
    size_t length;
    bool recovery;
    size_t offset;  // byte changed (in the file as validated)
    Items expected;
  } rows[] = {
      {200, false, 100, {"crc12"}},
      {200, true, 100, {"crc12", "crc3"}},
      {200, true, 3, {"crc12", "crc3", "fb"}},
      {200, true, 200 + 10 + 3, {"size"}},               // the stored length
      {200, true, 200 + 10 + 13, {"fb size"}},           // first-block length: the rest unchecked
      {200, true, 200 + 10 + 14, {"fb"}},                // the stored first block
      {10, true, 10 + 10 + 14 + 20, {"fbz"}},            // beyond a short file's bytes
      {200, false, 200 + 6, {"crc12"}},                  // the stored crc12
      {200, true, 200 + 10 + 11, {"crc3"}},
  };
  for (const Row& row : rows) {
    Bytes file = validated(body(row.length), row.recovery, kStamps);
    file[row.offset] ^= 0x40;
    EXPECT_EQ(items(read_check(file, facts(row.recovery)).differences), row.expected)
        << row.length << " " << row.offset;
  }
  // A file whose stamp moved, and one checked without recovery mode.
  scan::ValidationFacts later = facts(true);
  later.stamps.time ^= 1;
  EXPECT_EQ(items(read_check(validated(body(50), true, kStamps), later).differences), Items{"time"});
  const Bytes tampered = [] {
    Bytes f = validated(body(50), true, kStamps);
    f[60 + 3] ^= 1;
    return f;
  }();
  EXPECT_EQ(items(read_check(tampered, facts(false)).differences), Items{});
}

TEST(ValidationCheck, TheLeftmostCompleteRecordCounts) {
  const Bytes once = validated(body(300), false);
  Bytes twice = once;
  Bytes more = body(40, 9);
  twice.insert(twice.end(), more.begin(), more.end());
  twice = validated(twice, false);
  scan::ValidationCheck c = read_check(twice, facts(false), {17});
  EXPECT_EQ(c.recordAt, 300u);
  EXPECT_EQ(items(c.differences), Items{});
  EXPECT_EQ(c.trailing, 10u);  // the last record still ends the file

  // A marker without its four bytes is no record, and is summed.
  Bytes cut(once.begin(), once.end() - 1);
  c = read_check(cut, facts(false));
  EXPECT_FALSE(c.found);
  EXPECT_EQ(c.trailing, 0u);
  // An extension needs 52 bytes from the marker: here the tag is cut short.
  Bytes short_ext = validated(body(300), true);
  short_ext.pop_back();
  c = read_check(short_ext, facts(true), {100});
  EXPECT_TRUE(c.found);
  EXPECT_FALSE(c.extension);
  // Files of other kinds are not searched.
  EXPECT_FALSE(read_check(once, facts(false, false)).found);
}

// The whole-file sums leave out the first six bytes and a trailing record.
TEST(ValidationCheck, WholeFileSumsIgnoreHeaderFieldsAndTheRecord) {
  const Bytes plain = body(3000);
  const scan::ValidationCheck base = read_check(plain, facts(false));
  for (bool recovery : {false, true}) {
    const scan::ValidationCheck with = read_check(validated(plain, recovery), facts(recovery), {64});
    EXPECT_EQ(with.wholeSum4, base.wholeSum4);
    EXPECT_EQ(with.wholeSum5, base.wholeSum5);
  }
  Bytes header_changed = plain;
  header_changed[4] ^= 0xFF;
  EXPECT_EQ(read_check(header_changed, facts(false)).wholeSum4, base.wholeSum4);
  Bytes changed = plain;
  changed[6] ^= 0xFF;
  EXPECT_NE(read_check(changed, facts(false)).wholeSum4, base.wholeSum4);
}

}  // namespace
