// Virus removal from removal records (clean.dat): repairs an infected file
// or system area the way the record describes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sv/core/job.h"
#include "sv/data/scandat_format.h"

namespace sv {

inline constexpr size_t kRemovalRecordSize = scandat::kRemovalRecordSize;  // clean.dat data
inline constexpr int kAreaCurrentFile = 255;  // removeVirus area: the file being scanned

// The 20-byte record, decoded (seven signed 16-bit fields and a method word).
// For files the fields are lengths and the places of saved values; for
// system areas prefixLength, suffixLength and extraLength are head,
// cylinder and sector (method 2: offsets of those bytes in the infected
// sector; method 3: the offset of a 32-bit sector number and a count added
// to it), and savedIp chooses the write target (0 boot sector, else master
// boot record).
struct RemovalRecord {
  int16_t prefixLength = 0;
  int16_t suffixLength = 0;
  int16_t extraLength = 0;
  int16_t savedOffset = 0;
  int16_t savedCount = 0;
  int16_t savedSp = 0;
  int16_t savedSs = 0;
  int16_t savedIp = 0;
  int16_t savedCs = 0;
  uint16_t method = 0;  // files: low nibble COM method, next nibble EXE method
};
// The record in bytes (length of them); false when they are fewer than
// kRemovalRecordSize.
bool decodeRemovalRecord(const uint8_t* bytes, size_t length, RemovalRecord* record);

// The system area being repaired: its kind (kArea*), the sector as it was
// scanned, and, for a bootable partition, its first sector on the disk.
struct AreaSector {
  uint32_t kind = 0;
  const uint8_t* sector = nullptr;  // 512 bytes
  uint64_t partitionStart = 0;
};

// 0 removed, non-zero failed.  record: the removal record as clean.dat
// holds it (recordLength bytes, kRemovalRecordSize used); area:
// kAreaCurrentFile (job.activeFile), else the drive number of a system area
// (1 = A:) described by areaSector.
int removeVirus(ScanJob& job, uint16_t virusId, const uint8_t* record, size_t recordLength,
                int area, const AreaSector* areaSector = nullptr);
// The two cases: 0, or 1 not removable / failed, 3 no boot mark, 4 read
// error, 5 no buffer.
int removeFromFile(ScanJob& job, const RemovalRecord& record);
int removeFromSystemArea(ScanJob& job, const RemovalRecord& record, int area,
                         const AreaSector& areaSector);

}  // namespace sv
