// The DOS formats read by named field: a program header, a partition table
// and both layouts of the boot parameter block, and bytes that are not all there.
#include "host/dos_formats.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the host's readers and writers of DOS on-disk structures by building raw bytes in
// vectors. The bytes are viewed through host::ByteView, and each named field is compared with the
// value placed at its offset. put16 and put32 write through host::putLe16 and putLe32, so the
// tests use the same little-endian writers the code under test provides. Each reader is also given
// an offset where the structure would run past the end of its bytes, and it must return false
// rather than read beyond them.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  host::putLe16(b.data() + at, v);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  host::putLe32(b.data() + at, v);
}

TEST(DosFormats, ProgramHeaderFieldsAndStatedLength) {
  std::vector<uint8_t> b(0x1C);
  b[0] = 'M';
  b[1] = 'Z';
  // Every word from offset 2 holds 0x100 plus its offset, so a field read from the wrong place
  // shows at once: ss at 0x0E reads 0x10E.
  for (size_t i = 2; i < b.size(); i += 2) put16(b, i, static_cast<uint16_t>(0x100 + i));
  host::ByteView view(host::memoryBytes(b.data(), b.size()));
  host::ExeHeader h;
  ASSERT_TRUE(host::readExeHeader(view, 0, &h));
  EXPECT_TRUE(host::isExeSignature(b[0], b[1]));
  EXPECT_EQ(h.lastPageBytes, 0x102);
  EXPECT_EQ(h.headerParagraphs, 0x108);
  EXPECT_EQ(h.ss, 0x10E);
  EXPECT_EQ(h.ip, 0x114);
  EXPECT_EQ(h.cs, 0x116);
  EXPECT_EQ(h.overlayNumber, 0x11A);
  // From offset 1 only 27 of the header's 28 bytes remain.
  EXPECT_FALSE(host::readExeHeader(view, 1, &h));  // one byte short

  struct Length {
    uint16_t pages, lastPage;
    uint64_t expected;
  } lengths[] = {{3, 0, 1536}, {3, 100, 1124}, {3, 512, 1536}, {0, 100, 0}, {1, 1, 1}};
  for (const Length& l : lengths) {
    host::ExeHeader stated;
    stated.pageCount = l.pages;
    stated.lastPageBytes = l.lastPage;
    EXPECT_EQ(host::exeStatedLength(stated), l.expected) << l.pages << " " << l.lastPage;
  }
}

TEST(DosFormats, PartitionTableEntriesAndChs) {
  std::vector<uint8_t> sector(512);
  size_t e = host::mbr::kTableOffset + host::mbr::kEntrySize;  // the second entry
  sector[e] = 0x80;
  sector[e + 1] = 1;                   // head 1
  sector[e + 2] = 0xC0 | 5;            // sector 5, cylinder bits 8-9 set
  sector[e + 3] = 0x12;                // cylinder low bits
  sector[e + 4] = 0x06;
  put32(sector, e + 8, 63);
  put32(sector, e + 12, 100000);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  host::ByteView view(host::memoryBytes(sector.data(), sector.size()));
  host::PartitionTable table;
  ASSERT_TRUE(host::readPartitionTable(view, 0, &table));
  EXPECT_TRUE(table.signature);
  EXPECT_EQ(table.entries[0].type, 0);
  const host::PartitionEntry& p = table.entries[1];
  EXPECT_EQ(p.bootIndicator, host::mbr::kBootable);
  EXPECT_EQ(p.first.head, 1);
  EXPECT_EQ(p.first.sector, 5);
  // The cylinder takes the top two bits of the sector byte above the cylinder byte: 3 << 8 | 0x12
  // = 0x312.
  EXPECT_EQ(p.first.cylinder, 0x312);
  EXPECT_EQ(p.firstSector, 63u);
  EXPECT_EQ(p.sectorCount, 100000u);
  // At offset 1 the 512-byte sector is one byte short.
  EXPECT_FALSE(host::readPartitionTable(view, 1, &table));
  EXPECT_FALSE(host::hasBootSignature(view, 1));  // the sector is not all there
  sector[511] = 0;
  EXPECT_FALSE(host::hasBootSignature(view, 0));
}

TEST(DosFormats, BootParameterBlockOfBothLayouts) {
  std::vector<uint8_t> boot(512);
  put16(boot, host::bpb::kBytesPerSector, 512);
  boot[host::bpb::kSectorsPerCluster] = 1;
  put16(boot, host::bpb::kReservedSectors, 1);
  boot[host::bpb::kFatCount] = 2;
  put16(boot, host::bpb::kRootEntries, 224);
  put16(boot, host::bpb::kTotalSectors16, 2880);
  put16(boot, host::bpb::kSectorsPerFat16, 9);
  put16(boot, host::bpb::kSectorsPerTrack, 18);
  put16(boot, host::bpb::kHeads, 2);
  // 0x29 marks the extended fields as present, which is why volumeId and the label are read.
  boot[host::bpb::kExtendedSignature16] = 0x29;
  put32(boot, host::bpb::kVolumeId16, 0xCAFE1234);
  boot[host::bpb::kVolumeLabel16] = 'D';
  host::ByteView view(host::memoryBytes(boot.data(), boot.size()));
  host::BootParameterBlock b;
  ASSERT_TRUE(host::readBootParameterBlock(view, 0, &b));
  EXPECT_EQ(host::totalSectors(b), 2880u);
  EXPECT_EQ(host::sectorsPerFat(b), 9u);
  EXPECT_EQ(b.sectorsPerTrack, 18);
  EXPECT_TRUE(b.extended);
  EXPECT_EQ(b.volumeId, 0xCAFE1234u);
  EXPECT_EQ(b.volumeLabel[0], 'D');

  // FAT32: no 16-bit FAT size, the extension moved.
  put16(boot, host::bpb::kSectorsPerFat16, 0);
  // With both 16-bit counts zero, totalSectors and sectorsPerFat switch to the 32-bit fields. The
  // extension is then read at its FAT32 offset, so volumeId becomes 0x1234.
  put16(boot, host::bpb::kTotalSectors16, 0);
  put32(boot, host::bpb::kTotalSectors32, 1000000);
  put32(boot, host::bpb::kSectorsPerFat32, 7800);
  put32(boot, host::bpb::kRootCluster32, 2);
  boot[host::bpb::kExtendedSignature32] = 0x29;
  put32(boot, host::bpb::kVolumeId32, 0x1234);
  ASSERT_TRUE(host::readBootParameterBlock(view, 0, &b));
  EXPECT_EQ(host::totalSectors(b), 1000000u);
  EXPECT_EQ(host::sectorsPerFat(b), 7800u);
  EXPECT_EQ(b.rootCluster32, 2u);
  EXPECT_EQ(b.volumeId, 0x1234u);

  // The view ends at 0x51 bytes, short of the fields the reader needs.
  host::ByteView shortView(host::memoryBytes(boot.data(), 0x51));
  EXPECT_FALSE(host::readBootParameterBlock(shortView, 0, &b));
}

TEST(DosFormats, DirectoryEntryFieldsAndShortNameChecksum) {
  std::vector<uint8_t> b(32);
  // The 11-byte short name is stored space-padded, without the dot.
  std::memcpy(b.data(), "README  TXT", 11);
  // 0x21 is read-only plus archive.
  b[0x0B] = 0x21;
  b[0x0D] = 99;
  put16(b, 0x0E, 0x1111);
  put16(b, 0x10, 0x2222);
  put16(b, 0x12, 0x3333);
  put16(b, 0x14, 0x0004);
  put16(b, 0x16, 0x2085);
  put16(b, 0x18, 0x1E43);
  put16(b, 0x1A, 0x0203);
  put32(b, 0x1C, 70001);
  host::ByteView view(host::memoryBytes(b.data(), b.size()));
  host::DirectoryEntry e;
  ASSERT_TRUE(host::readDirectoryEntry(view, 0, &e));
  EXPECT_EQ(e.attributes, 0x21);
  EXPECT_EQ(e.createdTenths, 99);
  EXPECT_EQ(e.createdTime, 0x1111);
  EXPECT_EQ(e.createdDate, 0x2222);
  EXPECT_EQ(e.accessedDate, 0x3333);
  EXPECT_EQ(e.clusterHigh, 4);
  EXPECT_EQ(e.writeTime, 0x2085);
  EXPECT_EQ(e.writeDate, 0x1E43);
  EXPECT_EQ(e.clusterLow, 0x0203);
  EXPECT_EQ(e.fileSize, 70001u);
  std::vector<uint8_t> again(32);
  // Encoding the decoded entry must give back every one of the 32 bytes.
  host::encodeDirectoryEntry(e, again.data());
  EXPECT_EQ(again, b);
  EXPECT_FALSE(host::readDirectoryEntry(view, 1, &e));  // one byte short
  // 0x73 is the long-name checksum over the 11 short-name bytes.
  EXPECT_EQ(host::shortNameChecksum(e.name), 0x73);
  EXPECT_TRUE(host::isLongNameEntry(0x0F));
  EXPECT_TRUE(host::isLongNameEntry(0xCF));  // the two unused bits do not count
  // 0x08 alone is a volume label, not the long-name combination 0x0F.
  EXPECT_FALSE(host::isLongNameEntry(0x08));
}

TEST(DosFormats, DosDatesAndTimes) {
  constexpr host::FileTime kUnset{1980, 1, 1, 0, 0, 0};
  // A date packs year - 1980 in bits 9-15, the month in bits 5-8 and the day in bits 0-4. A time
  // packs the hour in bits 11-15, the minute in bits 5-10 and seconds / 2 in bits 0-4. So 0x1E43
  // and 0x2085 give 1980 + 15 = 1995, month 2, day 3, 4:04 and 5 * 2 = 10 seconds. Any field out
  // of range gives kUnset, which 0x0021 0x0000 also decodes to.
  struct Case {
    uint16_t date, time;
    host::FileTime expected;
  } cases[] = {
      {0x1E43, 0x2085, {1995, 2, 3, 4, 4, 10}},
      {0x0021, 0x0000, {1980, 1, 1, 0, 0, 0}},
      {0xFF9F, 0xBF7D, {2107, 12, 31, 23, 59, 58}},
      {0x185D, 0x0000, {1992, 2, 29, 0, 0, 0}},  // a leap day
      {0x1E5D, 0x0000, kUnset},                  // 1995 had none
      {0x0000, 0x0000, kUnset},                  // no date
      {0x1E43, 0xC000, kUnset},                  // hour 24
      {0x1E43, 0x0780, kUnset},                  // minute 60
      {0x1E43, 0x001E, kUnset},                  // second 60
  };
  for (const Case& c : cases) {
    host::FileTime t = host::decodeDosStamp(c.date, c.time);
    const host::FileTime& x = c.expected;
    EXPECT_TRUE(t.year == x.year && t.month == x.month && t.day == x.day && t.hour == x.hour &&
                t.minute == x.minute && t.second == x.second)
        << std::hex << c.date << " " << c.time;
  }
  uint16_t date = 0, time = 0;
  ASSERT_TRUE(host::encodeDosStamp({1995, 2, 3, 4, 4, 11}, &date, &time));
  EXPECT_EQ(date, 0x1E43);
  EXPECT_EQ(time, 0x2085);  // seconds rounded down to even
  // 1979 is before the first year a DOS date holds, and 2001 has no 29 February.
  EXPECT_FALSE(host::encodeDosStamp({1979, 12, 31, 0, 0, 0}, &date, &time));
  EXPECT_FALSE(host::encodeDosStamp({2001, 2, 29, 0, 0, 0}, &date, &time));
}

}  // namespace
