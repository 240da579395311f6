// Sector access for the system areas over the host layer's disk and
// volume images.
#include "sv/engine/removal_sectors.h"

#include "host/bytes.h"
#include "host/host.h"

namespace sv {
namespace {

// Diskettes are taken as two-sided, with at most 18 sectors per track; a boot sector giving 0 or
// more than 18 falls back to 9.
constexpr uint32_t kDisketteMaxTrack = 18;
constexpr uint32_t kDisketteDefaultTrack = 9;
constexpr uint32_t kDisketteHeads = 2;

// A diskette's cylinder, head and sector (from 1) as its zero-based
// logical sector: sectors per track from the drive's boot sector.
int locateDiskette(int drive, uint32_t sector, uint32_t cylinder, uint32_t head,
                   SectorPlace* place) {
  // The sectors-per-track value comes from the parameter block in logical sector 0 of the same
  // drive.
  uint8_t boot[kSectorBytes];
  host::BootParameterBlock bpb;
  if (host::driveRead(drive, 0, 1, boot) != host::kOk ||
      !host::readBootParameterBlock(host::ByteView(host::memoryBytes(boot, sizeof boot)), 0, &bpb)) {
    return 1;
  }
  uint32_t track = bpb.sectorsPerTrack;
  if (track == 0 || track > kDisketteMaxTrack) track = kDisketteDefaultTrack;
  if (sector < 1 || sector > track || head >= kDisketteHeads) return 1;
  place->logical = true;
  place->number = drive;
  // Worked example: cylinder 1, head 1, sector 3, 9 sectors per track gives (1 * 2 + 1) * 9 + 3 -
  // 1 = 29.
  place->sector = (static_cast<uint64_t>(cylinder) * kDisketteHeads + head) * track + sector - 1;
  return 0;
}

// A hard disk's cylinder, head and sector (from 1) by the image's geometry.
int locateDisk(int disk, uint32_t sector, uint32_t cylinder, uint32_t head, uint32_t count,
               SectorPlace* place) {
  host::Geometry g;
  if (host::diskGeometry(disk, &g) != host::kOk) return 1;
  // Tracks longer than 64 sectors are refused, and a request may span at most two tracks; the
  // cylinder is not checked against the geometry.
  if (g.sectorsPerTrack > kMaxTrackSectors || head >= g.heads || sector < 1 ||
      sector > g.sectorsPerTrack || count > 2 * g.sectorsPerTrack) {
    return 1;
  }
  place->logical = false;
  place->number = disk;
  // Worked example: 16 heads, 63 sectors per track, cylinder 0, head 1, sector 1 gives (0 * 16 +
  // 1) * 63 + 1 - 1 = 63.
  place->sector = (static_cast<uint64_t>(cylinder) * g.heads + head) * g.sectorsPerTrack + sector - 1;
  return 0;
}

}  // namespace

int bootablePartition(const uint8_t* masterBoot, host::PartitionEntry* entry) {
  host::PartitionTable table;
  if (!host::readPartitionTable(host::ByteView(host::memoryBytes(masterBoot, kSectorBytes)), 0,
                                &table)) {
    return -1;
  }
  for (int i = 0; i < host::mbr::kEntries; ++i) {
    // The mask 0xA0 accepts bit 7 or bit 5, so 0x80 and 0x20 both count; the first such entry wins
    // and its index is returned.
    if ((table.entries[i].bootIndicator & 0xA0) != 0) {
      *entry = table.entries[i];
      return i;
    }
  }
  return -1;
}

bool hasBootMark(const uint8_t* sector) {
  return host::hasBootSignature(host::ByteView(host::memoryBytes(sector, kSectorBytes)), 0);
}

int locateSectors(int number, bool logical, uint32_t sector, uint32_t cylinder, uint32_t head,
                  uint32_t count, SectorPlace* place) {
  // The count is bounded before the logical branch, so every path keeps it within 1 to 64.
  if (count < 1 || count > kMaxTrackSectors) return 1;
  if (logical) {
    *place = SectorPlace{true, number, sector};
    return 0;
  }
  // Drive numbers above 2 stand for disks, so drive 3 is disk 1.
  if (number <= kDisketteDrives) return locateDiskette(number, sector, cylinder, head, place);
  return locateDisk(number - kDisketteDrives, sector, cylinder, head, count, place);
}

int readPlace(const SectorPlace& place, uint32_t count, uint8_t* buffer) {
  int rc = place.logical ? host::driveRead(place.number, place.sector, count, buffer)
                         : host::diskRead(place.number, place.sector, count, buffer);
  // Any host error becomes 1.
  return rc == host::kOk ? 0 : 1;
}

int writePlace(const SectorPlace& place, uint32_t count, const uint8_t* buffer) {
  int rc = place.logical ? host::driveWrite(place.number, place.sector, count, buffer)
                         : host::diskWrite(place.number, place.sector, count, buffer);
  return rc == host::kOk ? 0 : 1;
}

int readMasterBoot(int disk, uint8_t* buffer, size_t length) {
  if (length < kSectorBytes) return 1;
  host::Geometry g;
  if (host::diskGeometry(disk, &g) != host::kOk) return 1;
  // An oversized track returns -1 before any read, apart from the 1 of a failed read.
  if (g.sectorsPerTrack > kMaxTrackSectors) return -1;
  return host::diskRead(disk, 0, 1, buffer) == host::kOk ? 0 : 1;
}

int readSectors(int number, bool logical, uint8_t* buffer, size_t length, uint32_t sector,
                uint32_t cylinder, uint32_t head, uint32_t count) {
  SectorPlace place;
  // The buffer must hold every sector asked for, for example 1024 bytes for a count of 2, before
  // any place is located.
  if (length < static_cast<size_t>(count) * kSectorBytes ||
      locateSectors(number, logical, sector, cylinder, head, count, &place) != 0) {
    return 1;
  }
  return readPlace(place, count, buffer);
}

int writeSectors(int number, bool logical, const uint8_t* buffer, size_t length, uint32_t sector,
                 uint32_t cylinder, uint32_t head, uint32_t count) {
  SectorPlace place;
  if (length < static_cast<size_t>(count) * kSectorBytes ||
      locateSectors(number, logical, sector, cylinder, head, count, &place) != 0) {
    return 1;
  }
  return writePlace(place, count, buffer);
}

}  // namespace sv
