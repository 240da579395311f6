// KEEPVAL.VAL in memory: the slots, the recovery copies captured in this
// run, and the check of a system area against its stored code.
#include "scan/system/keepval.h"

namespace scan {

// The index is checked before previous is written. slotsChanged is set even when the same code is
// stored again, so a save follows.
int store_slot(Keepval& keepval, int index, uint32_t code, uint32_t* previous) {
  if (index < 0) return kInternalSlotBelow;
  if (index >= keepval::kSlots) return kInternalSlotAbove;
  if (previous != nullptr) *previous = keepval.slots[index];
  keepval.slots[index] = code;
  keepval.slotsChanged = true;
  return 0;
}

uint32_t slot_code(const Keepval& keepval, int index) {
  return index >= 0 && index < keepval::kSlots ? keepval.slots[index] : kNoCode;
}

// Only one capture per record per run; a second leaves the first data in place and returns 2747.
int capture_recovery(Keepval& keepval, Recovery record, const uint8_t* data, size_t length) {
  RecoveryRecord& r = keepval.records[static_cast<int>(record)];
  if (r.captured) return kInternalSecondCapture;
  r.capturedData.assign(data, data + length);
  r.captured = true;
  return 0;
}

SlotChange store_system_file_code(Keepval& keepval, int index, uint32_t crc12,
                                  const uint8_t* extension, size_t length) {
  SlotChange change;
  uint32_t previous = kNoCode;
  change.internal = store_slot(keepval, index, crc12, &previous);
  if (change.internal != 0) return change;
  // An empty slot counts as another code, so a first store is added.
  change.added = previous != crc12;
  if (extension != nullptr) {
    // The extension is captured only after the slot store succeeded; its error becomes the
    // change's internal code.
    change.internal = capture_recovery(keepval, Recovery::kCommandCom, extension, length);
  }
  return change;
}

SlotChange clear_system_file_code(Keepval& keepval, int index) {
  SlotChange change;
  uint32_t previous = kNoCode;
  change.internal = store_slot(keepval, index, kNoCode, &previous);
  change.removed = change.internal == 0 && previous != kNoCode;
  return change;
}

// An empty slot never reports a change.
bool system_file_changed(const Keepval& keepval, int index, uint32_t crc12) {
  uint32_t stored = slot_code(keepval, index);
  return stored != kNoCode && stored != crc12;
}

const char* system_area_name(SystemArea area) {
  return area == SystemArea::kBootSector ? "Boot sector" : "Partition table";
}

AreaCheck check_system_area(Keepval& keepval, SystemArea area, uint32_t crc12,
                            const AreaValidation& modes) {
  AreaCheck result;
  bool boot = area == SystemArea::kBootSector;
  int index = boot ? kSlotBootSector : kSlotPartitionTable;
  const RecoveryRecord& copy =
      keepval.records[static_cast<int>(boot ? Recovery::kBootSector : Recovery::kMbr)];
  uint32_t stored = keepval.slots[index];
  // A mismatch sets both badCrc12 and modified. The byte comparison runs only when the codes
  // agree, under /CG, and only for a stored copy of at least kDataMin bytes.
  if (modes.check && stored != kNoCode) {
    if (stored != crc12) {
      result.badCrc12 = true;
      result.modified = true;
    } else if (modes.compareRecovery && copy.inFile && copy.fromFile.size() >= keepval::kDataMin) {
      // The stored copy must be the sector as read now, to the byte.
      result.modified = copy.fromFile != copy.capturedData;
    }
  }
  // The slot is updated whatever the check found, and remove wins over add. The index is 0 or 1,
  // so store_slot cannot fail here.
  if (modes.remove) {
    store_slot(keepval, index, kNoCode);
  } else if (modes.add) {
    store_slot(keepval, index, crc12);
  }
  return result;
}

}  // namespace scan
