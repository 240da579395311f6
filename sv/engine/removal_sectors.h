// Disk sectors of the system areas, as the drive-area scan reads them and
// the removal step reads and writes them: a drive's logical sectors (its
// volume image) and a physical disk's sectors by cylinder, head and sector
// (the disk images of VELTRA_DISKS), always by the image's own geometry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/dos_formats.h"

namespace sv {

inline constexpr size_t kSectorBytes = host::mbr::kSectorSize;
inline constexpr uint32_t kMaxTrackSectors = 64;  // longest track the track layout describes
inline constexpr int kDisketteDrives = 2;         // A: and B:; C: and up are hard disk drives

// The first entry of a master boot record's table marked bootable (bit 7
// or bit 5), or -1.  masterBoot: kSectorBytes bytes.
int bootablePartition(const uint8_t* masterBoot, host::PartitionEntry* entry);
// Whether a sector (kSectorBytes bytes) ends with the boot mark 55h AAh.
bool hasBootMark(const uint8_t* sector);

// Where sectors lie: a drive's logical sector or a physical disk's absolute
// sector.
struct SectorPlace {
  bool logical = false;
  int number = 0;        // drive number (A = 1) when logical, else disk number (1 = first)
  uint64_t sector = 0;   // zero-based
};

// Finds the place of count sectors (the arguments of readSectors): 0, or 1
// when the numbers lie outside the image's geometry or the image is missing.
// Physical numbers above 2 are drive numbers standing for disk number - 2;
// 1 and 2 are diskettes, whose cylinder, head and sector (from 1) become a
// zero-based logical sector of the drive.
int locateSectors(int number, bool logical, uint32_t sector, uint32_t cylinder, uint32_t head,
                  uint32_t count, SectorPlace* place);
int readPlace(const SectorPlace& place, uint32_t count, uint8_t* buffer);        // 0 or 1
int writePlace(const SectorPlace& place, uint32_t count, const uint8_t* buffer);  // 0 or 1

// 0, 1 (error, or a buffer under 512 bytes), -1 (more than 64 sectors per track).
int readMasterBoot(int disk, uint8_t* buffer, size_t length);
// 0 or 1; the buffer must hold count sectors.
int readSectors(int number, bool logical, uint8_t* buffer, size_t length, uint32_t sector,
                uint32_t cylinder, uint32_t head, uint32_t count);
int writeSectors(int number, bool logical, const uint8_t* buffer, size_t length, uint32_t sector,
                 uint32_t cylinder, uint32_t head, uint32_t count);

}  // namespace sv
