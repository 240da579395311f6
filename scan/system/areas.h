// The system areas of scan: the partition table (master boot record) of
// the first hard disk and the boot sector of a drive.  A pass reads an
// area, hands it to the caller's validation list file and search, checks
// it against the drive's KEEPVAL.VAL and says what to report.  The search,
// the hit report, the status line and every printed text are the
// caller's, through AreaHooks; nothing here prints or ends the program.
//
// Areas exist only where they are mapped: a pass over an unmapped disk or
// a drive without image= calls no hook at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/dos_formats.h"
#include "scan/signatures/signature_format.h"
#include "scan/system/disk.h"
#include "scan/system/keepval.h"

namespace scan {

// Bytes a pass asks for: 512 in the normal pass; in the hard-disk pass
// 8192 of the partition table (the sectors of its track that exist, up to
// 16) and 10240 of the boot sector (one sector is read).
inline constexpr size_t kAreaNormalSize = 512;
inline constexpr size_t kPartitionPassSize = 8192;
inline constexpr size_t kBootPassSize = 10240;
inline constexpr int kFirstHardDisk = 1;  // the disk C: stands for

// Texts the caller prints for an area (status lines through the status
// state: the cover is the previous status length minus the given count, at
// least 0; the status length becomes the given length).
inline constexpr const char* kTextBootStatus = "Scanning boot sector of disk %c:%*s\r";
inline constexpr int kBootStatusCover = 22;
inline constexpr int kBootStatusLength = 50;
inline constexpr const char* kTextPartitionStatus = "Scanning partition table of disk %c:%*s\r";
inline constexpr int kPartitionStatusCover = 18;
inline constexpr int kPartitionStatusLength = 55;
inline constexpr const char* kTextCannotReadBoot = "I cannot read the boot sector of disk %c:\n";
inline constexpr const char* kTextNoBootablePartition = "no bootable partition found.\n";
inline constexpr const char* kTextBootCannotRemove =
    "  Virus cannot be safely removed from boot sector.\n";
inline constexpr const char* kTextPartitionCannotRemove =
    "  Virus cannot be safely removed from partition table.\n";
// Under /DETAILS after a cannot-remove line: message 68 with this code.
inline constexpr int kAreaRemovalErrorCode = 0;

// What the caller's search reported.
struct AreaHits {
  bool virus = false;        // a virus hit was reported (and counted)
  bool cleanTarget = false;  // a reported entry has bit 24 (a removal target)
};

// One area while it is scanned.
struct AreaScan {
  SystemArea area = SystemArea::kBootSector;
  char drive = 'C';          // the letter the area is named by, upper case
  size_t size = 0;           // bytes the pass asked for
  size_t captured = 0;       // the area's length as captured and listed
  size_t searchLength = 0;   // bytes of buffer the search covers
  uint32_t classValue = 0;   // sigflag::kBootSector or sigflag::kPartitionTable
  int suffixMessage = 0;     // 681 " in boot sector." or 682 " in partition table."
  bool checksummed = false;  // crc12 was computed (validation check mode)
  uint32_t crc12 = 0;
  // Plain until the list entry, then biased (the first size bytes of a
  // boot sector, all of a partition table's buffer).
  uint8_t buffer[kBootPassSize] = {};
};

enum class AreaResult {
  kScanned,              // read (or, on a network drive, left zero) and searched
  kAbsent,               // not mapped: nothing was shown, nothing is reported
  kCannotRead,           // kTextCannotReadBoot (boot sectors only)
  kNoBootablePartition,  // fatal kTextNoBootablePartition
  kInternalError,        // internal error `internal` (with `systemCode` when nonzero)
};

struct AreaOutcome {
  AreaResult result = AreaResult::kAbsent;
  int internal = 0;
  int systemCode = 0;
  bool endProgram = false;    // kCannotRead after the hard-disk pass without /AD: exit 2
  AreaHits hits;              // as searched now, or by this target's hard-disk pass
  bool listModified = false;  // the validation list file marked the area modified
  AreaCheck check;            // KEEPVAL.VAL's verdict (areas found clean only)
  bool cannotRemove = false;  // kTextBootCannotRemove / kTextPartitionCannotRemove
  // One modified object to count (the list's or KEEPVAL.VAL's mark).
  bool modifiedObject() const { return !hits.virus && (listModified || check.modified); }
};

// The caller's part, called in this order for an area that exists.
struct AreaHooks {
  void* context = nullptr;
  // Before the area is read: the status line.
  void (*reading)(void* context, const AreaScan& scan) = nullptr;
  // The area as read (buffer, captured plain bytes), for the validation
  // list file entry (":Boot Sector", ":Partition Table" of the drive's
  // root); true when it marked the area modified.  Only with a list.
  bool (*listEntry)(void* context, const AreaScan& scan) = nullptr;
  // Searches buffer[0, searchLength) (biased) with the area's class only
  // (kind mask and index of classValue), reports the hits with the area's
  // suffix, and answers what it reported.
  AreaHits (*search)(void* context, const AreaScan& scan) = nullptr;
  // The area is done: report the outcome (modification, cannot-remove
  // line, unreadable sector, the fatal and internal errors) in that order.
  void (*finished)(void* context, const AreaScan& scan, const AreaOutcome& outcome) = nullptr;
};

// ------------------------------------------------------------ single areas
// Where a boot sector comes from: the drive's own volume, or (/MAINT and
// /BMP) the bootable partition of the first hard disk.
enum class BootSource { kDrive, kBootablePartition };

struct AreaRequest {
  char drive = 'c';
  bool hardDiskPass = false;  // the larger sizes
  BootSource source = BootSource::kDrive;
  AreaValidation validation;   // all off in the hard-disk pass
  bool listFile = false;       // a validation list file is in use
  Keepval* keepval = nullptr;  // the target drive's, when validation is on
  bool endOnUnreadable = false;
  // This target's hard-disk pass searched the same area: its hits stand,
  // so the area is reported and counted once.
  const AreaHits* searchedBefore = nullptr;
};

AreaOutcome scan_partition_table(const AreaRequest& request, const AreaHooks& hooks);
AreaOutcome scan_boot_sector(const AreaRequest& request, const AreaHooks& hooks);

// The first partition entry whose boot indicator has bit 7 set, from a
// master boot record's 512 bytes; false when there is none.  Its disk is
// (boot indicator AND 0x7F) + 1.
bool find_bootable_partition(const uint8_t* sector, host::PartitionEntry* entry);

// crc12 of an area: crc1 and crc2 from their start values over its biased
// bytes.
uint32_t area_crc12(const uint8_t* biased, size_t count);

// The name of an area's entry in the validation list file (":Boot Sector",
// ":Partition Table").
const char* list_area_name(SystemArea area);

// ------------------------------------------------------------ the passes
struct SystemPassSettings {
  uint32_t classMask = 0;     // the object-class mask
  bool bootManager = false;   // /BMP
  bool allDrives = false;     // /AD
  AreaValidation validation;  // the run's validation modes
  bool listFile = false;
};

struct SystemPassState {
  // In this run: a boot sector that cannot be read now ends the program
  // (unless /AD).
  bool hardDiskPassRan = false;
  // This target's hard-disk pass, for the normal pass after it.
  bool partitionSearched = false;
  AreaHits partitionHits;
  bool bootSearched = false;  // C:'s own boot sector
  AreaHits bootHits;
};
// Start of a target: forgets the hard-disk pass of the previous one.
void begin_system_target(SystemPassState& state);

// The normal pass of a drive (a whole disk, or the target "\"): the
// partition table for C:, then the drive's boot sector, each where its
// class is in the mask.  false when an outcome ended the sequence (an
// internal error, a missing bootable partition or an unreadable boot
// sector that ends the program).
bool scan_system_areas(char drive, const SystemPassSettings& settings, Keepval* keepval,
                       SystemPassState& state, const AreaHooks& hooks);
// The hard-disk pass (/BMP, and targets typed with a lower-case "c"): the
// partition table of the first hard disk, then, when it was clean, the
// boot sector (with /BMP the bootable partition's, else C:'s own), with
// validation off.
bool scan_hard_disk(const SystemPassSettings& settings, SystemPassState& state,
                    const AreaHooks& hooks);
// /MAINT: the system areas of the disk the target stands for, without its
// files and without validation.  C: is the first hard disk: its partition
// table and its bootable partition's boot sector, as the hard-disk pass
// reads them; any other drive: its own boot sector.
bool scan_damaged_disk(char drive, const SystemPassSettings& settings, SystemPassState& state,
                       const AreaHooks& hooks);

}  // namespace scan
