// The physical disk layer over the host's disk images: a handle is a
// mapped disk number with its geometry; every read is checked against that
// geometry and the disk's size before the host is asked.
#include "scan/system/disk.h"

namespace scan {
namespace {

DiskStatus failure(DiskResult result, int internal = 0, int systemCode = 0) {
  return DiskStatus{result, internal, systemCode};
}

}  // namespace

// Leaves the handle reset on every failure. The probe passes no geometry, so it only asks whether
// the disk is mapped: kErrInvalidDrive means the disk has no system areas (kAbsent, no code), and
// any other host error is internal error 3112 with the host's code.
DiskStatus open_disk(int disk, DiskHandle* handle) {
  *handle = DiskHandle{};
  int rc = host::diskGeometry(disk, nullptr);
  if (rc == host::kErrInvalidDrive) return failure(DiskResult::kAbsent);
  if (rc != host::kOk) return failure(DiskResult::kInternalError, kInternalOpenDisk, rc);
  handle->disk = disk;
  handle->open = true;
  return DiskStatus{};
}

// Requires an open handle. The geometry is stored and marked known only after both checks pass, so
// read_sectors refuses a handle whose geometry call failed.
DiskStatus disk_geometry(DiskHandle* handle) {
  if (!handle->open) {
    return failure(DiskResult::kInternalError, kInternalDiskGeometry, host::kErrInvalidHandle);
  }
  host::Geometry g;
  int rc = host::diskGeometry(handle->disk, &g);
  if (rc != host::kOk) return failure(DiskResult::kInternalError, kInternalDiskGeometry, rc);
  // A track longer than 64 sectors is internal error 3121, carrying the sector count as its code.
  if (g.sectorsPerTrack > kMaxSectorsPerTrack) {
    return failure(DiskResult::kInternalError, kInternalTrackTooLong,
                   static_cast<int>(g.sectorsPerTrack));
  }
  handle->geometry = g;
  handle->geometryKnown = true;
  return DiskStatus{};
}

DiskStatus read_sectors(const DiskHandle& handle, const TrackLayout& layout, uint8_t* buffer,
                        size_t length) {
  if (!handle.open || !handle.geometryKnown) {
    return failure(DiskResult::kInternalError, kInternalReadSectors, host::kErrInvalidHandle);
  }
  const host::Geometry& g = handle.geometry;
  // Sectors are numbered from 1. Sector is checked against sectorsPerTrack before the subtraction,
  // so the count bound cannot wrap. Example: with 17 sectors per track, sector 10 allows at most
  // 17 - 10 + 1 = 8 sectors.
  if (layout.count == 0 || layout.sector == 0 || layout.head >= g.heads ||
      layout.sector > g.sectorsPerTrack || layout.count > g.sectorsPerTrack - layout.sector + 1) {
    return failure(DiskResult::kCannotRead);
  }
  // The absolute sector, computed in 64 bits. Example: 4 heads, 17 sectors per track, cylinder 1,
  // head 0, sector 1 gives (1*4+0)*17+0 = 68.
  uint64_t first =
      (uint64_t{layout.cylinder} * g.heads + layout.head) * g.sectorsPerTrack + layout.sector - 1;
  // first < totalSectors is tested before the subtraction, so the remaining count cannot
  // underflow; this bound also covers a partial last cylinder.
  if (first >= g.totalSectors || layout.count > g.totalSectors - first) {
    return failure(DiskResult::kCannotRead);
  }
  // A short buffer is the caller's mistake (internal error 3127 with the length), not an
  // unreadable disk.
  if (length < size_t{layout.count} * kSectorBytes) {
    return failure(DiskResult::kInternalError, kInternalReadLength, static_cast<int>(length));
  }
  int rc = host::diskRead(handle.disk, first, layout.count, buffer);
  // A sector the host cannot find is an ordinary unreadable area; every other host error is
  // internal.
  if (rc == host::kErrSectorNotFound) return failure(DiskResult::kCannotRead);
  if (rc != host::kOk) return failure(DiskResult::kInternalError, kInternalReadSectors, rc);
  return DiskStatus{};
}

// Closing a handle that is not open is internal error 3116.
DiskStatus close_disk(DiskHandle* handle) {
  if (!handle->open) {
    return failure(DiskResult::kInternalError, kInternalCloseDisk, host::kErrInvalidHandle);
  }
  *handle = DiskHandle{};
  return DiskStatus{};
}

// The inverse of read_sectors' address arithmetic. Example: 4 heads, 17 sectors per track, sector
// 70 gives cylinder 70/68 = 1, head (70%68)/17 = 0, sector 70%17+1 = 3, and count may be at most
// 17-2 = 15.
bool layout_of_sector(const host::Geometry& geometry, uint64_t sector, uint32_t count,
                      TrackLayout* layout) {
  uint64_t perCylinder = uint64_t{geometry.heads} * geometry.sectorsPerTrack;
  // A zero head or track count would divide by zero below.
  if (perCylinder == 0 || count == 0) return false;
  uint64_t cylinder = sector / perCylinder;
  uint64_t inTrack = sector % geometry.sectorsPerTrack;
  if (cylinder > UINT32_MAX || count > geometry.sectorsPerTrack - inTrack) return false;
  layout->cylinder = static_cast<uint32_t>(cylinder);
  layout->head = static_cast<uint32_t>(sector % perCylinder / geometry.sectorsPerTrack);
  layout->sector = static_cast<uint32_t>(inTrack + 1);
  layout->count = count;
  return true;
}

DiskStatus read_boot_sector(char driveLetter, uint8_t* buffer, size_t length) {
  // Letters of either case map to drive numbers 1 to 26; anything else is 0.
  int drive = driveLetter >= 'a' && driveLetter <= 'z'   ? driveLetter - 'a' + 1
              : driveLetter >= 'A' && driveLetter <= 'Z' ? driveLetter - 'A' + 1
                                                         : 0;
  if (drive == 0) return failure(DiskResult::kAbsent);
  if (length < kSectorBytes) return failure(DiskResult::kCannotRead);
  int rc = host::driveRead(drive, 0, 1, buffer);
  if (rc == host::kOk) return DiskStatus{};
  // An unmapped or not-ready drive has no boot sector (kAbsent), but the host code is kept.
  if (rc == host::kErrInvalidDrive || rc == host::kErrNotReady) {
    return failure(DiskResult::kAbsent, 0, rc);
  }
  return failure(DiskResult::kCannotRead, 0, rc);
}

}  // namespace scan
