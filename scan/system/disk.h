// Sector access of scan: the physical disks of VELTRA_DISKS, read by
// cylinder, head and sector, and a drive's own boot sector from its
// image=.  A disk or drive that is not mapped has no system areas: that is
// an answer of its own, never an error.  Nothing here writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace scan {

inline constexpr size_t kSectorBytes = 512;
// More sectors per track than a track table of the disk driver holds.
inline constexpr uint32_t kMaxSectorsPerTrack = 64;

// Internal errors of the physical disk layer (shown with the system's code).
inline constexpr int kInternalOpenDisk = 3112;
inline constexpr int kInternalCloseDisk = 3116;
inline constexpr int kInternalDiskGeometry = 3117;
inline constexpr int kInternalTrackTooLong = 3121;
inline constexpr int kInternalReadSectors = 3125;
inline constexpr int kInternalReadLength = 3127;

enum class DiskResult {
  kOk,
  kAbsent,         // not mapped: the area does not exist, passed over silently
  kCannotRead,     // outside the disk (its geometry or its image), or a drive's read failed
  kInternalError,  // internal error `internal` with the system's `systemCode`
};

struct DiskStatus {
  DiskResult result = DiskResult::kOk;
  int internal = 0;
  int systemCode = 0;
  bool ok() const { return result == DiskResult::kOk; }
};

// An open physical disk (1 = the first hard disk, the one C: stands for)
// and, after disk_geometry, its geometry.
struct DiskHandle {
  int disk = 0;
  bool open = false;
  bool geometryKnown = false;
  host::Geometry geometry;
};

// Where to read: head, cylinder, the first sector's number in the track
// (from 1) and how many sectors of that track.
struct TrackLayout {
  uint32_t cylinder = 0;
  uint32_t head = 0;
  uint32_t sector = 1;
  uint32_t count = 1;
};

DiskStatus open_disk(int disk, DiskHandle* handle);
// The device parameters (cylinders, heads, sectors per track).
DiskStatus disk_geometry(DiskHandle* handle);
// Reads the layout's sectors into buffer (length bytes, at least count
// sectors).  A head, sector (0 too) or count outside the geometry, or
// sectors past the disk's end, cannot be read: nothing outside the image
// is ever asked for.  The cylinder is bounded by the disk's size, so the
// sectors of a partial last cylinder can be read.
DiskStatus read_sectors(const DiskHandle& handle, const TrackLayout& layout, uint8_t* buffer,
                        size_t length);
DiskStatus close_disk(DiskHandle* handle);

// The layout of count sectors from absolute sector `sector` under the
// geometry; false when they do not lie in one track.
bool layout_of_sector(const host::Geometry& geometry, uint64_t sector, uint32_t count,
                      TrackLayout* layout);

// The boot sector (logical sector 0) of drive 'a'..'z' from its image= (or
// its partition of a whole-disk image): kAbsent for a drive without one.
DiskStatus read_boot_sector(char driveLetter, uint8_t* buffer, size_t length);

}  // namespace scan
