// The sequences of system areas a target scans: the normal pass of a
// drive, the hard-disk pass and the damaged-disk scan of /MAINT.
#include "scan/system/areas.h"

namespace scan {
namespace {

// Only an internal error, a missing bootable partition or a request to end the program stops the
// pass; every other result, a failed read included, lets the next area be scanned.
bool goesOn(const AreaOutcome& outcome) {
  return outcome.result != AreaResult::kInternalError &&
         outcome.result != AreaResult::kNoBootablePartition && !outcome.endProgram;
}

bool isC(char drive) {
  return drive == 'c' || drive == 'C';
}

}  // namespace

// Resets the state for a new target but keeps hardDiskPassRan, so the hits of an earlier hard-disk
// pass are cleared while its effect on endOnUnreadable stays.
void begin_system_target(SystemPassState& state) {
  bool ran = state.hardDiskPassRan;
  state = SystemPassState{};
  state.hardDiskPassRan = ran;
}

bool scan_system_areas(char drive, const SystemPassSettings& settings, Keepval* keepval,
                       SystemPassState& state, const AreaHooks& hooks) {
  AreaRequest request;
  request.drive = drive;
  request.validation = settings.validation;
  request.listFile = settings.listFile;
  request.keepval = keepval;
  request.endOnUnreadable = state.hardDiskPassRan && !settings.allDrives;
  // An area this target's hard-disk pass searched keeps its hits: read,
  // listed and validated here, it is reported and counted only once.
  if ((settings.classMask & sigflag::kPartitionTable) != 0 && isC(drive)) {
    // Null unless this target's hard-disk pass scanned the partition table.
    request.searchedBefore = state.partitionSearched ? &state.partitionHits : nullptr;
    if (!goesOn(scan_partition_table(request, hooks))) return false;
  }
  if ((settings.classMask & sigflag::kBootSector) != 0) {
    // Earlier boot-sector hits are reused only for drive C.
    request.searchedBefore = state.bootSearched && isC(drive) ? &state.bootHits : nullptr;
    if (!goesOn(scan_boot_sector(request, hooks))) return false;
  }
  return true;
}

bool scan_hard_disk(const SystemPassSettings& settings, SystemPassState& state,
                    const AreaHooks& hooks) {
  AreaRequest request;
  request.drive = 'c';
  request.hardDiskPass = true;
  request.source = settings.bootManager ? BootSource::kBootablePartition : BootSource::kDrive;
  bool ok = true;
  // The partition table is scanned even when only kBootSector is set.
  if ((settings.classMask & (sigflag::kPartitionTable | sigflag::kBootSector)) != 0) {
    AreaOutcome outcome = scan_partition_table(request, hooks);
    if (outcome.result == AreaResult::kScanned) {
      state.partitionSearched = true;
      state.partitionHits = outcome.hits;
    }
    ok = goesOn(outcome);
  }
  // With a virus found in the partition table, the boot sector is not scanned.
  if (ok && (settings.classMask & sigflag::kBootSector) != 0 && !state.partitionHits.virus) {
    AreaOutcome outcome = scan_boot_sector(request, hooks);
    // Only hits read through BootSource::kDrive are kept for reuse.
    if (outcome.result == AreaResult::kScanned && request.source == BootSource::kDrive) {
      state.bootSearched = true;
      state.bootHits = outcome.hits;
    }
    ok = goesOn(outcome);
  }
  // Set even when the pass stopped early.
  state.hardDiskPassRan = true;
  return ok;
}

bool scan_damaged_disk(char drive, const SystemPassSettings& settings, SystemPassState& state,
                       const AreaHooks& hooks) {
  if (isC(drive)) {
    SystemPassSettings firstDisk = settings;
    // Forcing bootManager reads the boot sector from the bootable partition, so its hits are not
    // kept.
    firstDisk.bootManager = true;
    return scan_hard_disk(firstDisk, state, hooks);
  }
  if ((settings.classMask & sigflag::kBootSector) == 0) return true;
  // A default request: no keepval, list file or validation.
  AreaRequest request;
  request.drive = drive;
  return goesOn(scan_boot_sector(request, hooks));
}

}  // namespace scan
