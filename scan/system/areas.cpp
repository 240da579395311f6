// One system area: read it, capture and list it as read, bias it, search
// it through the caller, and check it against KEEPVAL.VAL when it is clean.
#include "scan/system/areas.h"

#include <algorithm>
#include <cstring>

#include "scan/messages/message_ids.h"
#include "scan/signatures/matcher.h"

namespace scan {
namespace {

// Sectors of the partition table's track read in the hard-disk pass.
constexpr uint32_t kPartitionPassSectors = kPartitionPassSize / kSectorBytes;

AreaOutcome internalError(const DiskStatus& status) {
  AreaOutcome outcome;
  outcome.result = AreaResult::kInternalError;
  outcome.internal = status.internal;
  outcome.systemCode = status.systemCode;
  return outcome;
}

AreaOutcome resultOf(AreaResult result) {
  AreaOutcome outcome;
  outcome.result = result;
  return outcome;
}

// Open and measured, or why not.
DiskStatus openMeasured(int disk, DiskHandle* handle) {
  DiskStatus status = open_disk(disk, handle);
  if (status.ok()) status = disk_geometry(handle);
  return status;
}

// The first sector of the first hard disk (count sectors of its track, as
// many as exist), into buffer.
DiskStatus readMasterBoot(const DiskHandle& disk, uint32_t count, uint8_t* buffer, size_t length) {
  const host::Geometry& g = disk.geometry;
  uint64_t exist = std::min<uint64_t>(g.sectorsPerTrack, g.totalSectors);
  TrackLayout layout;
  layout.count = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(count, exist)));
  return read_sectors(disk, layout, buffer, length);
}

// The boot sector of the bootable partition the first hard disk's master
// boot record names: its first-sector field counts (partitioning tools
// write its cylinder, head and sector for a geometry the image need not
// have), read through the layout of that sector on the disk.
AreaOutcome readBootablePartition(DiskHandle& first, uint8_t* buffer) {
  uint8_t mbr[kSectorBytes];
  DiskStatus status = readMasterBoot(first, 1, mbr, sizeof mbr);
  if (status.result == DiskResult::kInternalError) return internalError(status);
  if (!status.ok()) return resultOf(AreaResult::kCannotRead);
  host::PartitionEntry entry;
  if (!find_bootable_partition(mbr, &entry)) return resultOf(AreaResult::kNoBootablePartition);
  int disk = (entry.bootIndicator & 0x7F) + 1;
  DiskHandle other;
  DiskHandle* handle = &first;
  if (disk != first.disk) {
    status = openMeasured(disk, &other);
    if (status.result == DiskResult::kAbsent) return resultOf(AreaResult::kAbsent);
    if (!status.ok()) return internalError(status);
    handle = &other;
  }
  TrackLayout layout;
  if (entry.firstSector == 0 ||
      !layout_of_sector(handle->geometry, entry.firstSector, 1, &layout)) {
    return resultOf(AreaResult::kCannotRead);
  }
  status = read_sectors(*handle, layout, buffer, kSectorBytes);
  if (status.result == DiskResult::kInternalError) return internalError(status);
  return resultOf(status.ok() ? AreaResult::kScanned : AreaResult::kCannotRead);
}

// Reads a boot sector; kAbsent when the area does not exist.
AreaOutcome readBoot(const AreaRequest& request, uint8_t* buffer) {
  if (request.source == BootSource::kDrive) {
    DiskStatus status = read_boot_sector(request.drive, buffer, kSectorBytes);
    if (status.result == DiskResult::kAbsent) return resultOf(AreaResult::kAbsent);
    return resultOf(status.ok() ? AreaResult::kScanned : AreaResult::kCannotRead);
  }
  DiskHandle disk;
  DiskStatus status = openMeasured(kFirstHardDisk, &disk);
  if (status.result == DiskResult::kAbsent) return resultOf(AreaResult::kAbsent);
  if (!status.ok()) return internalError(status);
  return readBootablePartition(disk, buffer);
}

bool driveIsNetwork(char drive) {
  int number = drive >= 'a' && drive <= 'z' ? drive - 'a' + 1 : drive - 'A' + 1;
  return number >= 1 && number <= 26 && host::driveIsNetwork(number);
}

// 512 when nothing but zero bytes follow the first sector, else size.
size_t capturedLength(const uint8_t* buffer, size_t size) {
  const uint8_t* rest = buffer + kSectorBytes;
  bool zero = std::all_of(rest, buffer + size, [](uint8_t b) { return b == 0; });
  return zero ? kSectorBytes : size;
}

char upper(char drive) {
  return drive >= 'a' && drive <= 'z' ? static_cast<char>(drive - 'a' + 'A') : drive;
}

// The area's name, size, class and report suffix.
void describe(AreaScan& scan, SystemArea area, const AreaRequest& request) {
  bool boot = area == SystemArea::kBootSector;
  scan.area = area;
  scan.drive = upper(request.drive);
  scan.size = !request.hardDiskPass ? kAreaNormalSize : boot ? kBootPassSize : kPartitionPassSize;
  scan.classValue = boot ? sigflag::kBootSector : sigflag::kPartitionTable;
  scan.suffixMessage = boot ? kMsgInBootSector : kMsgInPartitionTable;
}

void finish(const AreaHooks& hooks, const AreaScan& scan, const AreaOutcome& outcome) {
  if (hooks.finished != nullptr) hooks.finished(hooks.context, scan, outcome);
}

// From the sector as read to the verdict: capture, list, bias, checksum,
// search, KEEPVAL.VAL check.  biasLength bytes are biased; the checksum
// covers crcLength of them.
void searchAndCheck(const AreaRequest& request, const AreaHooks& hooks, AreaScan& scan,
                    size_t biasLength, size_t crcLength, AreaOutcome& outcome) {
  const AreaValidation& modes = request.validation;
  Keepval* keepval = request.keepval;
  if (modes.recovery && keepval != nullptr) {
    Recovery record = scan.area == SystemArea::kBootSector ? Recovery::kBootSector : Recovery::kMbr;
    int rc = capture_recovery(*keepval, record, scan.buffer, scan.captured);
    if (rc != 0) {
      outcome.result = AreaResult::kInternalError;
      outcome.internal = rc;
      return;
    }
  }
  if (request.listFile && hooks.listEntry != nullptr) {
    outcome.listModified = hooks.listEntry(hooks.context, scan);
  }
  bias_buffer(scan.buffer, biasLength);
  if (modes.check) {
    scan.checksummed = true;
    scan.crc12 = area_crc12(scan.buffer, crcLength);
  }
  if (request.searchedBefore != nullptr) {
    outcome.hits = *request.searchedBefore;
  } else if (hooks.search != nullptr) {
    outcome.hits = hooks.search(hooks.context, scan);
    outcome.cannotRemove = outcome.hits.virus && outcome.hits.cleanTarget;
  }
  if (!outcome.hits.virus && keepval != nullptr && (modes.check || modes.add || modes.remove)) {
    if (!scan.checksummed) scan.crc12 = area_crc12(scan.buffer, crcLength);
    outcome.check = check_system_area(*keepval, scan.area, scan.crc12, modes);
  }
}

}  // namespace

bool find_bootable_partition(const uint8_t* sector, host::PartitionEntry* entry) {
  host::ByteView view(host::memoryBytes(sector, kSectorBytes));
  host::PartitionTable table;
  if (!host::readPartitionTable(view, 0, &table)) return false;
  for (const host::PartitionEntry& e : table.entries) {
    if ((e.bootIndicator & host::mbr::kBootable) != 0) {
      *entry = e;
      return true;
    }
  }
  return false;
}

AreaOutcome scan_boot_sector(const AreaRequest& request, const AreaHooks& hooks) {
  AreaScan scan;
  describe(scan, SystemArea::kBootSector, request);
  AreaOutcome outcome = readBoot(request, scan.buffer);
  bool network = request.source == BootSource::kDrive && driveIsNetwork(request.drive);
  if (outcome.result == AreaResult::kAbsent && !network) return outcome;
  if (hooks.reading != nullptr) hooks.reading(hooks.context, scan);
  if (network && outcome.result != AreaResult::kScanned) {
    // A network drive goes on with the zero-filled sector.
    std::memset(scan.buffer, 0, sizeof scan.buffer);
    outcome = resultOf(AreaResult::kScanned);
  }
  if (outcome.result == AreaResult::kCannotRead) outcome.endProgram = request.endOnUnreadable;
  if (outcome.result == AreaResult::kScanned) {
    scan.captured = capturedLength(scan.buffer, scan.size);
    scan.searchLength = scan.size;
    searchAndCheck(request, hooks, scan, scan.size, scan.size, outcome);
  }
  finish(hooks, scan, outcome);
  return outcome;
}

AreaOutcome scan_partition_table(const AreaRequest& request, const AreaHooks& hooks) {
  AreaScan scan;
  describe(scan, SystemArea::kPartitionTable, request);
  DiskHandle disk;
  DiskStatus status = openMeasured(kFirstHardDisk, &disk);
  if (status.result == DiskResult::kAbsent) return resultOf(AreaResult::kAbsent);
  if (hooks.reading != nullptr) hooks.reading(hooks.context, scan);
  if (status.ok()) {
    uint32_t count = request.hardDiskPass ? kPartitionPassSectors : 1;
    status = readMasterBoot(disk, count, scan.buffer, kPartitionPassSize);
  }
  // The first sector of a mapped disk is always inside its geometry; a
  // disk too short to hold it is a failed read.
  if (status.result == DiskResult::kCannotRead) {
    status = DiskStatus{DiskResult::kInternalError, kInternalReadSectors, host::kErrSectorNotFound};
  }
  if (!status.ok()) {
    AreaOutcome outcome = internalError(status);
    finish(hooks, scan, outcome);
    return outcome;
  }
  AreaOutcome outcome = resultOf(AreaResult::kScanned);
  uint8_t plain[kSectorBytes];
  std::memcpy(plain, scan.buffer, sizeof plain);
  scan.captured = capturedLength(scan.buffer, scan.size);
  scan.searchLength = kPartitionPassSize;
  searchAndCheck(request, hooks, scan, kPartitionPassSize, scan.captured, outcome);
  host::PartitionEntry entry;
  if (outcome.result == AreaResult::kScanned && request.source == BootSource::kBootablePartition &&
      !find_bootable_partition(plain, &entry)) {
    outcome.result = AreaResult::kNoBootablePartition;
  }
  finish(hooks, scan, outcome);
  return outcome;
}

}  // namespace scan
