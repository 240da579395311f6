// The validation list file (/AF, /CF, /RF, /CCF): a header, then text lines
// ending in LF, some followed by binary data.  A directory line ("C:\DIR\")
// names the directory of the entries after it; a file entry is the file's
// name and a 48-byte record; a system-area entry (":Boot Sector",
// ":Partition Table") is its name, a 4-byte length, the sector and a check.
// Lists written by earlier runs are read by later ones: the layout and the
// start values are fixed forever.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace scan::list {

// The header of the current form; the older form starts with '1'.
inline constexpr uint8_t kHeader[5] = {'2', '\r', '\n', 0x1A, 0};
inline constexpr uint8_t kOldHeaderFirst = '1';

// Longest line (without its LF) a reader accepts; a name or directory that
// would make a longer line is never written.
inline constexpr size_t kLineMax = 200;

// File record, little-endian.
inline constexpr size_t kRecordSize = 48;
inline constexpr size_t kSize = 0;      // 4: length without a trailing validation record
inline constexpr size_t kCrc1 = 4;      // 2: T1 quick checksum
inline constexpr size_t kCrc2 = 6;      // 2: T2 quick checksum
inline constexpr size_t kCrc3 = 8;      // 2: T3 quick checksum
inline constexpr size_t kCrc4 = 10;     // 2: T1 whole-file checksum
inline constexpr size_t kCrc5 = 12;     // 2: T3 whole-file checksum
inline constexpr size_t kDate = 14;     // 2
inline constexpr size_t kTime = 16;     // 2
inline constexpr size_t kFirst = 18;    // 28: first bytes, header adjusted, zero-filled
inline constexpr size_t kCheck = 46;    // 2: T1 over bytes 0..45
inline constexpr size_t kFirstLength = 28;
static_assert(kFirst + kFirstLength == kCheck && kCheck + 2 == kRecordSize, "record layout");

// The check of a record and of a system area's data: T1 from this value.
inline constexpr uint16_t kCheckStart = 0xF9F9;

// Start values of the quick and whole-file checksums.
inline constexpr uint16_t kStartQuick1 = 0x4146;
inline constexpr uint16_t kStartQuick2 = 0x4631;
inline constexpr uint16_t kStartQuick3 = 0x5146;
inline constexpr uint16_t kStartWhole4 = 0x5746;
inline constexpr uint16_t kStartWhole5 = 0x4635;

// What the quick checksums cover.
inline constexpr size_t kQuickHead = 2048;   // bytes from the start
inline constexpr size_t kQuickTail = 2048;   // bytes before the end (and its record)
inline constexpr size_t kEntryWindow = 512;  // bytes from the entry point
inline constexpr size_t kWholeSkip = 6;      // the whole-file sums leave out the header's size fields

// System-area entries.
inline constexpr const char* kBootSector = ":Boot Sector";
inline constexpr const char* kPartitionTable = ":Partition Table";

// Damage codes, shown with the damage message under /DETAILS.
namespace damage {
inline constexpr int kShortHeader = 2559;
inline constexpr int kBadHeader = 2564;
inline constexpr int kAreaLength = 2573;
inline constexpr int kAreaData = 2576;
inline constexpr int kAreaCheck = 2580;
inline constexpr int kRecord = 2593;
inline constexpr int kRecordCheck = 2595;
}  // namespace damage

// The longest list name: its .TMP name must still be a host path.
inline constexpr size_t kMaxName = host::kMaxPath - 4;

}  // namespace scan::list
