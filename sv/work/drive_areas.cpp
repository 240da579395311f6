// The system areas of a drive: the master boot record of the hard disk the
// drive letter stands for, the boot sector of its bootable partition and
// the drive's own boot sector, each matched like a file's first bytes.
// System areas exist only where images are mapped; the others are passed
// over silently.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/host.h"
#include "sv/engine/removal.h"
#include "sv/engine/removal_sectors.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/validation/validation.h"
#include "sv/work/drive_areas.h"
#include "sv/work/work.h"

namespace sv {
namespace {

constexpr size_t kLabelLength = 40;  // volume label read as a boot sector's name
constexpr size_t kAreaName = 16;     // "PT-26", "BBS-26", "BS-Z:"

// Held around a drive's system-area scan; a busy mutex does not stop it.
std::timed_mutex& areaMutex() {
  static std::timed_mutex& mutex = *new std::timed_mutex;
  return mutex;
}

// The sector becomes the scan window: the area starts at its first byte,
// and nothing of the previous file (window and entry offsets, per-file
// flags) carries over.
void loadArea(ScanJob& job, const uint8_t* sector) {
  windowOffset(job) = 0;
  entryOffset(job) = 0;
  job.entryIp = 0;
  job.entryFileOffset = 0;
  job.stackDistance = 0;
  job.validationOffset = -1;
  job.runFlags &= ~kRunPerFileMask;
  std::memcpy(windowData(job), sector, kSectorBytes);
  std::memset(windowData(job) + kSectorBytes, 0, kGuardBytes);
  job.loadedLength = kSectorBytes;
}

// Validation processing of a clean area under its validation name; the
// area's display name is put back after.
void validateArea(ScanJob& job, FileRecord& area, const char* name) {
  char shown[kPathField];
  std::memcpy(shown, area.path, sizeof shown);
  std::snprintf(area.path, sizeof area.path, "%s", name);
  validateFile(job, area);
  std::memcpy(area.path, shown, sizeof shown);
}

void setName(FileRecord& area, int drive) {
  std::snprintf(area.path, sizeof area.path, "%c: ", static_cast<char>('@' + drive));
}

// The master boot record and the bootable partition's boot sector of the
// disk drive d stands for (C: the first): true when the bootable partition
// was infected, so the drive's own boot sector is left for this pass.
bool scanDiskAreas(ScanJob& job, FileRecord& area, int drive) {
  const int disk = drive - kDisketteDrives;
  uint8_t mbr[kSectorBytes];
  if (readMasterBoot(disk, mbr, sizeof mbr) != 0) return false;
  char name[kAreaName];
  loadArea(job, mbr);
  area.attributes = kAreaMasterBoot;
  setName(area, drive);
  showProgress(job, &area);
  ++job.masterBoots.examined;
  if (scanSystemArea(job, area, drive) != -1) {
    ++job.masterBoots.infected;
  } else {
    std::snprintf(name, sizeof name, "PT-%d", drive);
    validateArea(job, area, name);
  }
  host::PartitionEntry entry;
  if (bootablePartition(mbr, &entry) < 0) return false;
  area.attributes = kAreaBootablePartition;
  showProgress(job, &area);
  // The entry's first sector counts, not its cylinder, head and sector:
  // partitioning tools write those for a geometry the image need not have.
  uint8_t boot[kSectorBytes];
  if (host::diskRead(disk, entry.firstSector, 1, boot) != host::kOk) {
    showDriveError(job, area.path, kMsgDiskBootUnreadable);
    return false;
  }
  loadArea(job, boot);
  if (scanSystemArea(job, area, drive, entry.firstSector) != -1) {
    ++job.bootSectors.examined;
    ++job.bootSectors.infected;
    return true;
  }
  std::snprintf(name, sizeof name, "BBS-%d", drive);
  validateArea(job, area, name);
  return false;
}

// The drive's own boot sector (logical sector 0 of its volume image).
void scanLogicalBoot(ScanJob& job, FileRecord& area, int drive) {
  if (!host::driveHasImage(drive)) return;
  if (volumeLabel(drive, area.path, kLabelLength + 2) != 0 || area.path[0] == '\0') {
    const char* none = messageText(kMsgNoLabel);
    std::snprintf(area.path, sizeof area.path, "%s", none != nullptr ? none : "");
  }
  area.attributes = kAreaLogicalBoot;
  showProgress(job, &area);
  uint8_t boot[kSectorBytes];
  if (readSectors(drive, true, boot, sizeof boot, 0, 0, 0, 1) != 0) {
    showDriveError(job, area.path, kMsgLogicalBootUnreadable);
    return;
  }
  loadArea(job, boot);
  ++job.bootSectors.examined;
  if (scanSystemArea(job, area, drive) != -1) {
    ++job.bootSectors.infected;
    return;
  }
  char name[kAreaName];
  std::snprintf(name, sizeof name, "BS-%c:", static_cast<char>('@' + drive));
  validateArea(job, area, name);
}

// With /CLEAN on a writable drive: the removal record by the virus's name
// and the repair of the area as it was scanned.
void cleanArea(ScanJob& job, FileRecord& area, int drive, uint16_t id, const uint8_t* sector,
               uint64_t partitionStart) {
  uint8_t record[kRemovalRecordSize] = {};
  if (!findRemovalRecord(job, id, record)) {
    showError(job, kMsgNoRemover);
    return;
  }
  AreaSector scanned{area.attributes, sector, partitionStart};
  if (removeVirus(job, id, record, sizeof record, drive, &scanned) == 0) {
    ++job.filesCleaned;
    showMessage(job, kMsgVirusRemoved);
    newLine(job);
  } else {
    showError(job, kMsgNotRemoved);
  }
}

}  // namespace

int scanSystemArea(ScanJob& job, FileRecord& area, int drive, uint64_t partitionStart) {
  // The sector as read: the matchers may run code over the window.
  uint8_t sector[kSectorBytes];
  std::memcpy(sector, windowData(job), sizeof sector);
  uint16_t id = identifyVirus(job, area);
  if (id == 0) return -1;
  if ((job.optionFlags & kOptClean) != 0 && driveWriteProtected(drive) == 0 && job.removalLoaded) {
    cleanArea(job, area, drive, id, sector, partitionStart);
  }
  return id;
}

int scanDriveAreas(ScanJob& job, int drive) {
  FileRecord area;
  job.activeFile = &area;
  std::timed_mutex& mutex = areaMutex();
  bool held = mutex.try_lock_for(std::chrono::milliseconds(1));
  if (driveIsRemote(drive) == 0) {
    bool partitionInfected = drive > kDisketteDrives && scanDiskAreas(job, area, drive);
    if (!partitionInfected) scanLogicalBoot(job, area, drive);
  }
  if (held) mutex.unlock();
  job.activeFile = nullptr;
  return 0;
}

int driveIsRemote(int drive) {
  if (!host::driveExists(drive)) return -host::kErrInvalidDrive;
  return host::driveIsNetwork(drive) ? 1 : 0;
}

int driveWriteProtected(int drive) {
  return host::driveIsWriteProtected(drive) ? 1 : 0;
}

int volumeLabel(int drive, char* buffer, size_t length) {
  char label[kPathField];
  if (length < 2 || !host::driveLabel(drive, label, sizeof label)) return 2;
  size_t n = strnlen(label, length - 2);
  std::memcpy(buffer, label, n);
  buffer[n] = '\0';
  return 0;
}

}  // namespace sv
