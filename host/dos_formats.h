// The DOS on-disk formats both programs read, described once with named
// fields: the program header the DOS loader reads, the partition table of
// a master boot record, the parameter block of a boot sector and the FAT
// directory entry.  Each is read through a bounded view; a reader answers
// false when the bytes are not there, and never judges whether the values
// make sense (callers do, by their own rules).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bytes.h"

namespace host {

// ------------------------------------------------------ the program header
// "MZ" (or "ZM", as early linkers wrote it) and 13 little-endian words.
struct ExeHeader {
  uint16_t signature = 0;         // 0x00: 'M' 'Z' read as a word is 0x5A4D
  uint16_t lastPageBytes = 0;     // 0x02: bytes used in the last 512-byte page (0: all)
  uint16_t pageCount = 0;         // 0x04: 512-byte pages of header and image
  uint16_t relocationCount = 0;   // 0x06
  uint16_t headerParagraphs = 0;  // 0x08: header size in 16-byte paragraphs
  uint16_t minExtra = 0;          // 0x0A: paragraphs needed beyond the image
  uint16_t maxExtra = 0;          // 0x0C
  uint16_t ss = 0;                // 0x0E: stack segment, relative to the load segment
  uint16_t sp = 0;                // 0x10
  uint16_t checksum = 0;          // 0x12
  uint16_t ip = 0;                // 0x14
  uint16_t cs = 0;                // 0x16: code segment, relative to the load segment
  uint16_t relocationOffset = 0;  // 0x18: file offset of the relocation table
  uint16_t overlayNumber = 0;     // 0x1A
};

namespace exe {
inline constexpr size_t kLastPageBytes = 0x02;
inline constexpr size_t kPageCount = 0x04;
inline constexpr size_t kRelocationCount = 0x06;
inline constexpr size_t kHeaderParagraphs = 0x08;
inline constexpr size_t kMinExtra = 0x0A;
inline constexpr size_t kMaxExtra = 0x0C;
inline constexpr size_t kInitialSs = 0x0E;
inline constexpr size_t kInitialSp = 0x10;
inline constexpr size_t kChecksum = 0x12;
inline constexpr size_t kInitialIp = 0x14;
inline constexpr size_t kInitialCs = 0x16;
inline constexpr size_t kRelocationOffset = 0x18;
inline constexpr size_t kOverlayNumber = 0x1A;
inline constexpr size_t kHeaderSize = 0x1C;      // the fields above
inline constexpr size_t kNewHeaderOffset = 0x3C;  // dword: offset of an NE/PE header
inline constexpr size_t kPageSize = 512;
inline constexpr size_t kParagraph = 16;
}  // namespace exe

// Whether two bytes mark a program header ("MZ" or "ZM").
constexpr bool isExeSignature(uint8_t first, uint8_t second) {
  return (first == 'M' && second == 'Z') || (first == 'Z' && second == 'M');
}

// The header at offset (0 for a program file); false when its 28 bytes
// are not all there.  The signature is read, not checked.
bool readExeHeader(const ByteView& view, uint64_t offset, ExeHeader* header);

// Header and image length as the header states it: pageCount pages, the
// last one holding lastPageBytes when that is 1 to 511 (other values: a
// whole page).
constexpr uint64_t exeStatedLength(const ExeHeader& h) {
  uint64_t length = uint64_t{h.pageCount} * exe::kPageSize;
  if (h.pageCount != 0 && h.lastPageBytes != 0 && h.lastPageBytes < exe::kPageSize) {
    length -= exe::kPageSize - h.lastPageBytes;
  }
  return length;
}

// ------------------------------------------------------ the partition table
namespace mbr {
inline constexpr size_t kSectorSize = 512;
inline constexpr size_t kTableOffset = 0x1BE;
inline constexpr size_t kEntrySize = 16;
inline constexpr int kEntries = 4;
inline constexpr size_t kSignatureOffset = 0x1FE;  // 0x55 0xAA
inline constexpr uint8_t kBootable = 0x80;
}  // namespace mbr

// A cylinder, head and sector address as the BIOS takes it.
struct ChsAddress {
  uint16_t cylinder = 0;  // 10 bits
  uint8_t head = 0;
  uint8_t sector = 0;  // 1..63; 0 is no sector
};

struct PartitionEntry {
  uint8_t bootIndicator = 0;  // 0x00: 0x80 bootable
  ChsAddress first;           // 0x01..0x03
  uint8_t type = 0;           // 0x04: 0 is an empty entry
  ChsAddress last;            // 0x05..0x07
  uint32_t firstSector = 0;   // 0x08: relative to the start of the disk (or extended partition)
  uint32_t sectorCount = 0;   // 0x0C
};

struct PartitionTable {
  PartitionEntry entries[mbr::kEntries];
  bool signature = false;  // the sector ends with 0x55 0xAA
};

// The three bytes of a CHS address (head, sector and cylinder bits, cylinder).
constexpr ChsAddress decodeChs(const uint8_t* bytes) {
  return ChsAddress{static_cast<uint16_t>((bytes[1] & 0xC0) << 2 | bytes[2]), bytes[0],
                    static_cast<uint8_t>(bytes[1] & 0x3F)};
}

// The table of a master boot record (or extended boot record) at offset;
// false when the 512 bytes are not all there.
bool readPartitionTable(const ByteView& view, uint64_t offset, PartitionTable* table);
// Whether the sector at offset ends with 0x55 0xAA (master boot records
// and boot sectors alike); false when its bytes are not all there.
bool hasBootSignature(const ByteView& view, uint64_t offset);

// Extended partition types: the entry holds a chain of logical partitions.
constexpr bool isExtendedPartition(uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

// ------------------------------------------ the boot sector's parameter block
namespace bpb {
inline constexpr size_t kOemName = 0x03;
inline constexpr size_t kBytesPerSector = 0x0B;
inline constexpr size_t kSectorsPerCluster = 0x0D;
inline constexpr size_t kReservedSectors = 0x0E;
inline constexpr size_t kFatCount = 0x10;
inline constexpr size_t kRootEntries = 0x11;
inline constexpr size_t kTotalSectors16 = 0x13;
inline constexpr size_t kMedia = 0x15;
inline constexpr size_t kSectorsPerFat16 = 0x16;
inline constexpr size_t kSectorsPerTrack = 0x18;
inline constexpr size_t kHeads = 0x1A;
inline constexpr size_t kHiddenSectors = 0x1C;
inline constexpr size_t kTotalSectors32 = 0x20;
// FAT12 and FAT16 extension
inline constexpr size_t kExtendedSignature16 = 0x26;  // 0x29 (or 0x28) when the fields follow
inline constexpr size_t kVolumeId16 = 0x27;
inline constexpr size_t kVolumeLabel16 = 0x2B;
// FAT32 extension
inline constexpr size_t kSectorsPerFat32 = 0x24;
inline constexpr size_t kExtFlags32 = 0x28;
inline constexpr size_t kRootCluster32 = 0x2C;
inline constexpr size_t kFsInfoSector32 = 0x30;
inline constexpr size_t kBackupBoot32 = 0x32;
inline constexpr size_t kExtendedSignature32 = 0x42;
inline constexpr size_t kVolumeId32 = 0x43;
inline constexpr size_t kVolumeLabel32 = 0x47;
inline constexpr size_t kLabelLength = 11;
}  // namespace bpb

struct BootParameterBlock {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;     // 0 on FAT32
  uint16_t totalSectors16 = 0;  // 0 when totalSectors32 holds the count
  uint8_t media = 0;
  uint16_t sectorsPerFat16 = 0;  // 0 on FAT32
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;
  uint32_t hiddenSectors = 0;
  uint32_t totalSectors32 = 0;
  // FAT32 only (valid when sectorsPerFat16 is 0)
  uint32_t sectorsPerFat32 = 0;
  uint16_t extFlags32 = 0;
  uint32_t rootCluster32 = 0;
  uint16_t fsInfoSector32 = 0;
  uint16_t backupBoot32 = 0;
  // The extended fields (of the FAT12/16 or the FAT32 layout)
  bool extended = false;  // the extended signature is there
  uint32_t volumeId = 0;
  uint8_t volumeLabel[bpb::kLabelLength] = {};
};

// The parameter block of the boot sector at offset; false when its bytes
// (to the FAT32 layout's volume label, 82) are not all there.
bool readBootParameterBlock(const ByteView& view, uint64_t offset, BootParameterBlock* block);

constexpr uint32_t totalSectors(const BootParameterBlock& b) {
  return b.totalSectors16 != 0 ? b.totalSectors16 : b.totalSectors32;
}
constexpr uint32_t sectorsPerFat(const BootParameterBlock& b) {
  return b.sectorsPerFat16 != 0 ? b.sectorsPerFat16 : b.sectorsPerFat32;
}

// ------------------------------------------------ the FAT directory entry
// 32 bytes: an 8.3 name, attributes, stamps, first cluster and size.  Long
// names (attributes 0x0F) are runs of entries before the short entry they
// belong to, each carrying a checksum of the short name.
namespace fatdir {
inline constexpr size_t kEntrySize = 32;
inline constexpr size_t kName = 0x00;  // 8 bytes, padded with spaces
inline constexpr size_t kExtension = 0x08;  // 3 bytes
inline constexpr size_t kNameLength = 11;  // name and extension
inline constexpr size_t kAttributes = 0x0B;
inline constexpr size_t kCaseFlags = 0x0C;  // lower-case display hints of later systems
inline constexpr size_t kCreatedTenths = 0x0D;
inline constexpr size_t kCreatedTime = 0x0E;
inline constexpr size_t kCreatedDate = 0x10;
inline constexpr size_t kAccessedDate = 0x12;
inline constexpr size_t kClusterHigh = 0x14;  // FAT32 only (OS/2 keeps an EA handle here on FAT16)
inline constexpr size_t kWriteTime = 0x16;
inline constexpr size_t kWriteDate = 0x18;
inline constexpr size_t kClusterLow = 0x1A;
inline constexpr size_t kFileSize = 0x1C;
inline constexpr uint8_t kEnd = 0x00;      // first name byte: no entries follow
inline constexpr uint8_t kDeleted = 0xE5;  // first name byte: a free entry
inline constexpr uint8_t kLeadE5 = 0x05;   // first name byte: stands for a name beginning with 0xE5
inline constexpr uint8_t kAttrLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrLongName = 0x0F;  // read-only, hidden, system and label together
inline constexpr uint8_t kAttrLongNameMask = 0x3F;
// A long-name entry: its sequence number (0x40 on the last, first in the
// directory) and the checksum of the short name it belongs to.
inline constexpr size_t kLongOrdinal = 0x00;
inline constexpr size_t kLongChecksum = 0x0D;
inline constexpr uint8_t kLongLast = 0x40;
}  // namespace fatdir

struct DirectoryEntry {
  uint8_t name[fatdir::kNameLength] = {};  // as stored: padded, 0x05 still 0x05
  uint8_t attributes = 0;
  uint8_t caseFlags = 0;
  uint8_t createdTenths = 0;
  uint16_t createdTime = 0;
  uint16_t createdDate = 0;  // 0: not kept
  uint16_t accessedDate = 0;  // 0: not kept
  uint16_t clusterHigh = 0;
  uint16_t writeTime = 0;
  uint16_t writeDate = 0;
  uint16_t clusterLow = 0;
  uint32_t fileSize = 0;
};

// The entry at offset; false when its 32 bytes are not all there.
bool readDirectoryEntry(ByteView& view, uint64_t offset, DirectoryEntry* entry);
// The 32 bytes of an entry.
void encodeDirectoryEntry(const DirectoryEntry& entry, uint8_t* out);

constexpr bool isLongNameEntry(uint8_t attributes) {
  return (attributes & fatdir::kAttrLongNameMask) == fatdir::kAttrLongName;
}

// The checksum a long-name entry keeps of its short name's 11 bytes.
constexpr uint8_t shortNameChecksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (size_t i = 0; i < fatdir::kNameLength; ++i) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  }
  return sum;
}

// A DOS date (bits 15-9 year - 1980, 8-5 month, 4-0 day) and time (15-11
// hour, 10-5 minute, 4-0 seconds / 2) as a stamp.  An impossible date or
// time reads as 1980-01-01 00:00:00.
FileTime decodeDosStamp(uint16_t date, uint16_t time);
// The reverse; false (nothing written) for a stamp outside 1980-2107 or
// with an impossible field.
bool encodeDosStamp(const FileTime& stamp, uint16_t* date, uint16_t* time);

}  // namespace host
