// File type recognition: packer and archive marks, data-file signatures and
// the plain-text test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sv/core/job.h"
#include "sv/engine/filetype.h"

namespace sv {
namespace {

using Bytes = std::vector<uint8_t>;

// 256 zero bytes with `text` at `offset` (bytes given as a string).
Bytes head(int offset, const std::string& text) {
  Bytes b(256 + 16, 0);
  for (size_t i = 0; i < text.size(); ++i) b[offset + i] = static_cast<uint8_t>(text[i]);
  return b;
}

TEST(FileType, PackerAndArchiveMarks) {
  struct Case {
    int offset;
    std::string bytes;
    uint32_t flags;
  } cases[] = {
      {30, "PKLITE", kRunPkliteMark},
      {30, "pklite", kRunPkliteMark},  // text without regard to case
      {46, "PKlite", kRunPkliteMark},
      {38, "PK Cop", kRunPkliteMark},
      {31, "PKLITE", 0},
      {28, "LZ09", kRunLzexeMark},
      {28, "lz91", kRunLzexeMark},
      {28, "LZ92", 0},
      {17, std::string("\xFD\xF3\xA5\xFC\x8B\xF7\xBF\x00", 8), kRunPackerCodeMark},
      {32, "\xFC\x06\x1E\x0E\x8C\xC8\x01\x06", kRunPackerCodeMark},
      {32, "\xFC\x06\x1E\x0E\x8C\xC8\x01\x07", 0},
      {0, "PK\x03\x04", kRunZipArchive},
      {0, "pk\x03\x04", 0},  // byte sequences exactly
      {0, "\x1A\x08", kRunArcArchive},
      {0, "\x1A\x09", kRunArcArchive},
      {0, "\x1A\x0A", 0},
  };
  for (const Case& c : cases) {
    ScanJob job;
    job.runFlags = kRunExeFormat;
    markPackedFile(job, head(c.offset, c.bytes).data());
    EXPECT_EQ(job.runFlags, kRunExeFormat | c.flags) << c.bytes << " at " << c.offset;
  }
}

TEST(FileType, DataFileSignatures) {
  struct Case {
    const char* what;
    std::string bytes;
    bool data;
  } cases[] = {
      {"F0 0D 00 00", std::string("\xF0\x0D\x00\x00\xE9", 5), true},
      {"first byte 80", "\x80\xE9", true},
      {"ZIP", "PK\x03\x04", true},
      {"50 5D 43 43", "\x50\x5D\x43\x43\xE9", true},
      {"WordPerfect", "\xFF\x57\x50\x43\xE9", true},
      {"word processor BE31", std::string("\x31\xBE\x00\x00\x00\xAB", 6), true},
      {"word processor 0000BE32", std::string("\x32\xBE\x00\x00\x00\xAB", 6), true},
      {"BE31 without AB00", std::string("\x31\xBE\x00\x00\x01\xAB", 6), false},
      {"BE32 with a high word", std::string("\x32\xBE\x01\x00\x00\xAB", 6), false},
      {"bitmap BM", "BM\xE9", true},
      {"bitmap array BA", "BA\xE9", true},
      {"placeable metafile", "\xD7\xCD\xC6\x9A\xE9", true},
      {"first word 0000", std::string("\x00\x00\xE9", 3), true},
      {"first word 0001", std::string("\x01\x00\xE9", 3), true},
      {"first word 0002", std::string("\x02\x00\xE9", 3), false},
      {"P< below 0400h", std::string("P<\xFF\x03\xE9", 5), true},
      {"P< at 0400h", std::string("P<\x00\x04\xE9", 5), false},
      {"CIN", "CIN\xE9", true},
      {"a program", "\xE9\x10\x00", false},
  };
  for (const Case& c : cases) {
    ScanJob job;
    job.optionFlags = kOptStd;  // signatures alone
    Bytes b = head(0, c.bytes);
    EXPECT_EQ(isDataFile(job, b.data(), c.bytes.size()), c.data) << c.what;
  }
}

TEST(FileType, PlainText) {
  ScanJob job;
  const std::string batch = "@echo off\r\n\tcopy a b\f\r\nrem done\r\n";
  Bytes b = head(0, batch);
  EXPECT_TRUE(isDataFile(job, b.data(), batch.size()));
  job.optionFlags = kOptStd;  // with STD, plain text is scanned
  EXPECT_FALSE(isDataFile(job, b.data(), batch.size()));
  job.optionFlags = 0;
  // A control byte or a byte from 80h on within the first 102 bytes: no text.
  for (const char c : {'\x1B', '\x00', '\x0B', '\xB0'}) {
    Bytes t(256, 'a');
    t[101] = static_cast<uint8_t>(c);
    EXPECT_FALSE(isDataFile(job, t.data(), t.size())) << int{c};
  }
  // Only the first 102 bytes, and only the bytes read, are looked at.
  Bytes t(256, 'a');
  t[102] = 0xB0;
  EXPECT_TRUE(isDataFile(job, t.data(), t.size()));
  t[50] = 0xB0;
  EXPECT_TRUE(isDataFile(job, t.data(), 50));
}

TEST(FileType, SignaturesSeeShortFilesZeroPadded) {
  ScanJob job;
  job.optionFlags = kOptStd;
  const uint8_t one[1] = {0x01};  // word 0001h once padded
  EXPECT_TRUE(isDataFile(job, one, 1));
  const uint8_t bm[2] = {'B', 'X'};
  EXPECT_FALSE(isDataFile(job, bm, 1));  // 'B' then a zero, not "BX"
}

}  // namespace
}  // namespace sv
