// KEEPVAL.VAL, the file in a drive's root that keeps what cannot be kept
// inside the objects themselves: the validation codes of the partition
// table, the boot sector and five system files (seven slots), recovery
// copies of the partition table, the boot sector, a CMOS record and
// COMMAND.COM's recovery extension, and in its last-write stamp the date
// the drive was last scanned.
//
// The routines answer with results; the caller prints, counts, sets the
// exit code and ends the program where a result says so.  The file is
// replaced whole: over an existing one by host::replaceFileContents, a new
// one written under a working name and moved into place, so a failed write
// leaves the earlier file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/host.h"

namespace scan {

// ------------------------------------------------------------ layout
namespace keepval {
inline constexpr const char* kFileName = "KEEPVAL.VAL";
// Written under this name in the same root, then moved over kFileName.
inline constexpr const char* kWorkingName = "KEEPVAL.$$$";
inline constexpr int kSlots = 7;
inline constexpr size_t kSlotBytes = kSlots * 4;  // 28: the file's first bytes
inline constexpr uint16_t kMarker = 26;           // a recovery section follows
inline constexpr uint16_t kVersion = 2;           // written
inline constexpr uint16_t kVersionMin = 2;        // accepted on reading
inline constexpr uint16_t kVersionMax = 102;
inline constexpr uint16_t kNameMax = 101;     // longest name field accepted
inline constexpr size_t kRecordOverhead = 6;  // total, name and data lengths
// Recovery data are written only of these lengths.
inline constexpr size_t kDataMin = 11;
inline constexpr size_t kDataMax = 32766;
// The CMOS record this system captures: it reads no CMOS.
inline constexpr size_t kCmosBytes = 64;
// Records of unknown names kept for the rewrite, at most this many bytes
// (a real file holds a few KiB); those past it are passed over.
inline constexpr size_t kOthersMax = 1 << 20;
}  // namespace keepval

// Slots, by the system-file index: the two system areas, then the root
// system files (index 2 to 6 as the file scan numbers them).
enum KeepvalSlot : int {
  kSlotPartitionTable = 0,
  kSlotBootSector = 1,
  kSlotCommandCom = 2,
  kSlotIoSys = 3,
  kSlotMsdosSys = 4,
  kSlotIbmbioCom = 5,
  kSlotIbmdosCom = 6,
};
// A slot holding no code.
inline constexpr uint32_t kNoCode = 0xFFFFFFFF;

// Recovery records, in the order they are written.
enum class Recovery : int { kCmos, kMbr, kBootSector, kCommandCom };
inline constexpr int kRecoveryRecords = 4;
inline constexpr const char* kRecoveryNames[kRecoveryRecords] = {":CMOS", ":MBR", ":BOOTSECT",
                                                                 ":COMMAND_COM"};

// ------------------------------------------------------------ results
// Codes of a damaged file ("the KEEPVAL.VAL file is bad.\nThe error code
// is %d.\n", exit status 2).
namespace keepval_damage {
inline constexpr int kNameLengthUnreadable = 2722;
inline constexpr int kNameLengthRange = 2723;
inline constexpr int kNameUnreadable = 2724;
inline constexpr int kDataLengthUnreadable = 2725;
inline constexpr int kDataLengthNegative = 2726;
inline constexpr int kTotalLength = 2729;
inline constexpr int kRepeatedRecord = 2734;
inline constexpr int kDataUnreadable = 2737;
inline constexpr int kSkipFailed = 2741;  // an unknown record's data run past the end
inline constexpr int kBadMarker = 2771;
inline constexpr int kVersionUnreadable = 2773;
inline constexpr int kVersionTooLow = 2775;
inline constexpr int kVersionTooHigh = 2777;
}  // namespace keepval_damage
inline constexpr const char* kTextKeepvalBad =
    "the KEEPVAL.VAL file is bad.\nThe error code is %d.\n";

// Internal errors (the caller's mistakes).
inline constexpr int kInternalSecondCapture = 2747;
inline constexpr int kInternalSlotBelow = 2751;
inline constexpr int kInternalSlotAbove = 2753;
inline constexpr int kInternalDateSet = 3450;

// ------------------------------------------------------------ in memory
struct RecoveryRecord {
  bool inFile = false;  // read from the file (a second one is damage)
  std::vector<uint8_t> fromFile;
  bool captured = false;  // captured in this run
  std::vector<uint8_t> capturedData;
};

// One drive's KEEPVAL.VAL while the drive is scanned.
struct Keepval {
  std::string path;  // "C:\KEEPVAL.VAL"
  uint32_t slots[keepval::kSlots] = {kNoCode, kNoCode, kNoCode, kNoCode, kNoCode, kNoCode, kNoCode};
  RecoveryRecord records[kRecoveryRecords];
  // Records of names this program does not know, as read: written back
  // after the known ones, so a rewrite loses nothing it did not change.
  std::vector<std::vector<uint8_t>> others;
  bool slotsChanged = false;
  bool existed = false;     // the file was there when loaded
  bool unreadable = false;  // it was there but could not be read: never replaced
};

// The root's KEEPVAL.VAL of drive 'a'..'z' ("X:\KEEPVAL.VAL").
std::string keepval_path(char drive);

// Start of a drive: no slots, no records, the path set (nothing read).
void reset_keepval(Keepval& keepval, char drive);

// Reads the drive's file into a reset Keepval: 0, or a damage code.  A
// missing file, or one shorter than the slots, leaves every slot empty.
int load_keepval(Keepval& keepval, char drive);
// The same from bytes (the file's contents); keepval is reset first, its
// path kept.
int parse_keepval(const host::ByteSource& source, Keepval& keepval);

// Stores code in a slot and notes the change; the slot's previous code
// goes to previous (may be null).  0, or internal error 2751 or 2753 for
// an index outside 0 to 6.
int store_slot(Keepval& keepval, int index, uint32_t code, uint32_t* previous = nullptr);
// The code in a slot (kNoCode outside 0 to 6).
uint32_t slot_code(const Keepval& keepval, int index);

// Keeps a copy of data as the record's data captured in this run: 0, or
// internal error 2747 when it was captured already.
int capture_recovery(Keepval& keepval, Recovery record, const uint8_t* data, size_t length);

// ------------------------------------------------------------ root system files
// The codes of the system files of a drive's root (index 2 to 6) live in
// the slots, never in the files.
struct SlotChange {
  int internal = 0;      // 2751, 2753 (index), 2747 (COMMAND.COM's extension captured twice)
  bool added = false;    // the validation-added indicator
  bool removed = false;  // the validation-removed indicator
};
// /AV, /AG: the file's crc12 goes into its slot (added when the slot held
// another code); COMMAND.COM's recovery extension (extension non-null: in
// recovery mode, in the root) is kept as the ":COMMAND_COM" record.
SlotChange store_system_file_code(Keepval& keepval, int index, uint32_t crc12,
                                  const uint8_t* extension = nullptr, size_t length = 0);
// /RV, /RG: the slot is emptied (removed when it held a code).
SlotChange clear_system_file_code(Keepval& keepval, int index);
// The system file check after the file was read: its slot holds a code
// that is not the crc12 just computed (report_modified "crc12").
bool system_file_changed(const Keepval& keepval, int index, uint32_t crc12);

// ------------------------------------------------------------ saving
enum class KeepvalSave {
  kNotNeeded,    // no slot changed
  kSaved,        // written; it has the current time and, where it can, the hidden attribute
  kTruncated,    // no code left: cut to 0 bytes, its stamps kept
  kWriteFailed,  // "I can't write to the file %s.\nDisk full or write protected?\n" (path)
};
struct KeepvalSaveStatus {
  KeepvalSave result = KeepvalSave::kNotNeeded;
  int hostCode = 0;            // of the failing call
  bool recoveryAdded = false;  // captured data were written: the validation-added indicator
  bool hiddenRefused = false;  // the file system keeps no hidden attribute (not an error)
};

// The file's new contents (recovery: the run is in recovery mode, which
// also captures the empty CMOS record when there is none).
std::vector<uint8_t> keepval_contents(Keepval& keepval, bool recovery, bool* recoveryAdded);
// End of a drive: writes the file when a slot changed.
KeepvalSaveStatus save_keepval(Keepval& keepval, bool recovery);

// ------------------------------------------------------------ checking
// The system areas a code is kept for.
enum class SystemArea { kPartitionTable, kBootSector };

// Which validation work the run does on a system area.
struct AreaValidation {
  bool check = false;            // validation check mode (/CV, /CG, /CERTIFY or a write mode)
  bool add = false;              // /AV, /AG
  bool remove = false;           // /RV, /RG (wins over adding)
  bool recovery = false;         // recovery mode (/CG, /RG, /AG): the sector is captured
  bool compareRecovery = false;  // /CG: the stored copy is compared with the sector
  bool any() const { return check || add || remove || recovery; }
};

// What the check found.  modified: print "  " + the area's name ("Boot
// sector", "Partition table") + " has been modified.  A virus infection
// may have occurred.\n", merge exit code 1 and count a modified object;
// badCrc12 first: report_modified ("crc12").
struct AreaCheck {
  bool badCrc12 = false;
  bool modified = false;
};
// The name an area's modification is reported with.
const char* system_area_name(SystemArea area);

// The check after an area was read, searched and found clean; crc12 over
// its biased bytes.  Nothing under /MAINT or for the Boot Manager scan
// (the caller does not call it then).
AreaCheck check_system_area(Keepval& keepval, SystemArea area, uint32_t crc12,
                            const AreaValidation& modes);

// ------------------------------------------------------------ scan date
enum class ScanDateStamp {
  kStamped,       // the file's last-write stamp is now the current time
  kCreated,       // the file was created empty with the current time
  kCannotCreate,  // it could not be created (hostCode): nothing changed
  kCannotStamp,   // it exists and could not be stamped (hostCode): nothing changed
  kStampFailed,   // created, but its stamp could not be set: internal error 3450
};
struct ScanDateStatus {
  ScanDateStamp result = ScanDateStamp::kStamped;
  int hostCode = 0;
};
// /DATE after the drive was scanned.
ScanDateStatus stamp_scan_date(char drive);

// /SHOWDATE: the last-write stamp of the drive's KEEPVAL.VAL.  With
// scanned: "Disk %c: was scanned on %d/%02d/%02d at %02d:%02d.\n" (message
// 710); without: "Disk %c: has not been scanned.\n" (message 275).
struct ScanDate {
  bool scanned = false;
  host::FileTime lastWrite;
};
ScanDate show_scan_date(char drive);

// The current local time at DOS resolution (the host's clock, so a fixed
// clock fixes it).
host::FileTime current_file_time();

}  // namespace scan
