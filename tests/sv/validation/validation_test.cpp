// Validation records, the file CRC, the validation file's key, and the
// records of system areas.
#include "sv/validation/validation.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "sv/data/tree.h"
#include "sv/validation/crc32.h"
#include "tests/sv/work/work_fixture.h"

namespace {

using sv::ValidationRecord;

ValidationRecord sample() {
  ValidationRecord r;
  r.crc = 0x11223344;
  r.recordedSize = 1000;
  for (int i = 0; i < 32; ++i) r.headBytes[i] = static_cast<uint8_t>(i), r.tailBytes[i] = 200 - i;
  r.headCount = 32;
  r.tailCount = 31;
  return r;
}

TEST(ValidationRecord, TrailerLayoutAndRoundTrip) {
  uint8_t trailer[sv::kTrailerSize];
  sv::encodeTrailer(sample(), trailer);
  std::string text(reinterpret_cast<char*>(trailer), sizeof trailer);
  EXPECT_EQ(text.substr(0, 12), ">>>Vlt1sv<<<");
  EXPECT_EQ(text.substr(86, 12), ">>>Vlt2sv<<<");
  EXPECT_EQ(text.substr(12, 8), std::string("\x44\x33\x22\x11\xE8\x03\0\0", 8));
  EXPECT_EQ(trailer[12 + 40], 32);
  EXPECT_EQ(trailer[12 + 41], 200);
  EXPECT_EQ(trailer[12 + 73], 31);
  ValidationRecord back;
  ASSERT_TRUE(sv::decodeRecord(trailer + 12, sv::kValidationRecord, &back));
  uint8_t again[sv::kValidationRecord];
  sv::encodeRecord(back, again);
  EXPECT_EQ(std::memcmp(again, trailer + 12, sizeof again), 0);
  EXPECT_FALSE(sv::decodeRecord(trailer + 12, sv::kValidationRecord - 1, &back));  // cut short
}

TEST(ValidationRecord, RecordsThatCannotBeAreRefused) {
  struct Case {
    uint8_t headCount, tailCount;
    uint32_t recordedSize;
    bool valid;
  };
  const Case cases[] = {{32, 32, 32, true},  {0, 0, 0, true},     {33, 0, 100, false},
                        {0, 33, 100, false}, {0, 20, 19, false},  {20, 0, 19, false},
                        {255, 255, 0, false}};
  for (const Case& c : cases) {
    ValidationRecord r = sample();
    r.headCount = c.headCount, r.tailCount = c.tailCount, r.recordedSize = c.recordedSize;
    uint8_t bytes[sv::kValidationRecord];
    sv::encodeRecord(r, bytes);
    ValidationRecord back;
    EXPECT_EQ(sv::decodeRecord(bytes, sizeof bytes, &back), c.valid)
        << int{c.headCount} << " " << int{c.tailCount} << " " << c.recordedSize;
  }
}

class FileCrcTest : public worktest::WorkTest {};

TEST_F(FileCrcTest, WholeFileTrailerAndRestoreMode) {
  // Small pieces, so the CRC runs over several reads.
  job().workBufferSize = 100;
  std::string original;
  for (int i = 0; i < 1000; ++i) original += static_cast<char>(i * 13);
  write("c/F.COM", original);
  ValidationRecord record;
  ASSERT_EQ(sv::fileCrcRecord(job(), "C:\\F.COM", &record), 0);
  EXPECT_EQ(record.crc, sv::crc32(original.data(), original.size()));
  EXPECT_EQ(record.recordedSize, 1000u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.headBytes), 32), original.substr(0, 32));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.tailBytes), 32), original.substr(968));
  EXPECT_EQ(job().fileCrc, record.crc);

  // With a trailer found, the CRC stops at it.
  job().validationOffset = 600;
  uint32_t crc = 0;
  ASSERT_EQ(sv::fileCrc(job(), "C:\\F.COM", &crc), 0);
  EXPECT_EQ(crc, sv::crc32(original.data(), 600));

  // Restore mode: new first bytes and an appended part count as what a
  // restore leaves.
  sv::encodeRecord(record, job().storedValidation);
  std::string changed = original;
  changed.replace(0, 3, "\xE9\x01\x02");
  changed.replace(990, 10, "0123456789");
  write("c/F.COM", changed + std::string(500, 'V'));
  job().runFlags |= sv::kRunRestoreMode;
  ASSERT_EQ(sv::fileCrc(job(), "C:\\F.COM", &crc), 0);
  EXPECT_EQ(crc, record.crc);
  // A file shorter than the recorded size does not fit the record.
  write("c/F.COM", original.substr(0, 999));
  EXPECT_EQ(sv::fileCrc(job(), "C:\\F.COM", &crc), 1);
  EXPECT_EQ(sv::fileCrc(job(), "C:\\NONE.COM", &crc), 1);
}

// Holes read as zeros and are taken without reading; the head and tail
// bytes (and a restore's) come out as from the bytes themselves.  A file
// whose covered bytes pass 32 bits cannot have a record.
TEST_F(FileCrcTest, SparseAndTooLargeFiles) {
  constexpr uint64_t kMiB = 1 << 20;
  const std::string path = hostPath("c/S.COM");
  write("c/S.COM", "HEAD of a sparse program");
  ASSERT_EQ(truncate(path.c_str(), 8 * kMiB + 5), 0);  // ends in a hole
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(3 * kMiB + 7);
    out.write("MIDDLE", 6);
  }
  std::string bytes(8 * kMiB + 5, '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ValidationRecord record;
  ASSERT_EQ(sv::fileCrcRecord(job(), "C:\\S.COM", &record), 0);
  EXPECT_EQ(record.crc, sv::crc32(bytes.data(), bytes.size()));
  EXPECT_EQ(record.recordedSize, bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.headBytes), 32), bytes.substr(0, 32));
  EXPECT_EQ(record.tailCount, 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.tailBytes), 32), std::string(32, '\0'));

  // Restore mode: the stored tail bytes end in the hole.
  ValidationRecord stored = record;
  std::memset(stored.tailBytes, 'T', 32);
  std::string restored = bytes;
  restored.replace(restored.size() - 32, 32, std::string(32, 'T'));
  stored.crc = sv::crc32(restored.data(), restored.size());
  sv::encodeRecord(stored, job().storedValidation);
  job().runFlags |= sv::kRunRestoreMode;
  uint32_t crc = 0;
  ASSERT_EQ(sv::fileCrc(job(), "C:\\S.COM", &crc), 0);
  EXPECT_EQ(crc, stored.crc);
  job().runFlags &= ~uint32_t{sv::kRunRestoreMode};

  ASSERT_EQ(truncate(path.c_str(), (4ll << 30) + 1), 0);
  EXPECT_EQ(sv::fileCrcRecord(job(), "C:\\S.COM", &record), sv::kTooLargeForCode);
  job().validationOffset = (4ll << 30) - 1;  // a trailer before the limit
  EXPECT_EQ(sv::fileCrc(job(), "C:\\S.COM", &crc), 0);
}

TEST_F(FileCrcTest, OneKeyForEveryFormOfAPath) {
  write("c/DIR/PROG.COM", "x");
  uint32_t key = 0, other = 0;
  ASSERT_TRUE(sv::validationKey("C:\\DIR\\PROG.COM", &key));
  EXPECT_EQ(key, sv::crc32("C:\\DIR\\PROG.COM", 15));
  for (const std::string& form : {std::string("c:/dir/prog.com"), std::string("DIR\\PROG.COM"),
                                  std::string("C:\\DIR\\.\\X\\..\\PROG.COM"),
                                  hostPath("c/DIR/PROG.COM")}) {
    ASSERT_TRUE(sv::validationKey(form.c_str(), &other)) << form;
    EXPECT_EQ(other, key) << form;
  }
  ASSERT_TRUE(sv::validationKey("C:\\PROG.COM", &other));
  EXPECT_NE(other, key);
}

// A system area (size 0) is kept in the validation file by its name, with
// the CRC of the work buffer's first loadedLength bytes.
TEST_F(FileCrcTest, SystemAreaRecords) {
  sv::ScanJob& j = job();
  ASSERT_EQ(sv::openTree(j.validationTree, hostPath("c/VAL.DAT").c_str(), sv::kTreeCreate), 0);
  sv::FileRecord area;
  std::snprintf(area.path, sizeof area.path, "c: boot sector");
  area.attributes = sv::kAreaLogicalBoot;
  area.size = 0;
  for (int i = 0; i < 512; ++i) sv::windowData(j)[i] = static_cast<uint8_t>(i);
  j.loadedLength = 512;
  j.optionFlags = sv::kOptAf;
  ASSERT_EQ(sv::validateFile(j, area), 0);
  uint8_t stored[sv::kValidationRecord];
  ASSERT_EQ(sv::treeLookup(j.validationTree, sv::crc32("C: boot sector", 14), stored,
                           sizeof stored),
            0);
  // Size 0 with 32 head bytes: no file could be restored from it.
  ValidationRecord record;
  EXPECT_FALSE(sv::decodeRecord(stored, sizeof stored, &record));
  EXPECT_EQ(record.crc, sv::crc32(j.workBuffer, 512));
  EXPECT_EQ(record.headBytes[31], 31);
  EXPECT_EQ(record.tailBytes[0], static_cast<uint8_t>(480));
  EXPECT_EQ(record.recordedSize, 0u);

  j.optionFlags = sv::kOptCf;
  ASSERT_EQ(sv::validateFile(j, area), 0);
  EXPECT_EQ(j.filesModified, 0);
  sv::windowData(j)[100] ^= 1;
  ASSERT_EQ(sv::validateFile(j, area), 0);
  EXPECT_EQ(j.filesModified, 1);
  EXPECT_EQ(sv::exitStatus(j), sv::kExitModified);
  sv::closeTree(j.validationTree);
}

}  // namespace
