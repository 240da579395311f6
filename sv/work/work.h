// The scan: objects, directory walk and per-file work.
#pragma once

#include <cstdint>

#include "sv/core/job.h"
#include "sv/engine/removal.h"

namespace sv {

using VisitRoutine = int (*)(FileRecord& file, ScanJob& job);

// Scans every object; false when the path buffer could not be allocated.
bool scanObjects(ScanJob& job);
// Closes the files the objects' scans left open.
void closeScanFiles(ScanJob& job);
// How a walk ended.  Only kNoMemory and kStopped stop the scan; the others
// end the current object, which still gets its summary.
enum class WalkEnd : uint8_t {
  kDone,
  kNoMemory,               // the walk or a level of it, or a specification that does not fit
  kStopped,                // the visit routine asked to stop
  kFileSearchFailed,       // a directory's files could not be searched (hostError)
  kDirectorySearchFailed,  // its subdirectories could not be searched (hostError)
  kSearchBroken,           // a search failed part way
};
struct WalkResult {
  WalkEnd end = WalkEnd::kDone;
  int hostError = 0;  // the host result of a failed search
};
WalkResult walkFiles(const char* specification, uint32_t selection, VisitRoutine visit,
                     ScanJob& job);
int scanFile(FileRecord& file, ScanJob& job);  // 0 continue, 1 stop
uint16_t identifyVirus(ScanJob& job, FileRecord& file);
// 0 moved (the copy has the file's attributes, mode and times), 1 a path
// the move cannot place, 2 the copy failed (nothing kept), 3 the file could
// not be deleted (the copy is taken back; the file keeps its attributes).
int moveInfected(ScanJob& job, FileRecord& file, const char* directory);
int restoreStamps(ScanJob& job, const FileRecord& file);  // 0 or 1
// Whether nothing may be written to the file: its drive is write-protected
// (9302 was shown at the object's start), or its file system is mounted
// read-only, which shows 9302 for the first such file of each mount in
// the object.  Asked only where a file is about to be changed.
bool writeProtected(ScanJob& job, const FileRecord& file);
// Puts back the record's stamps with the attributes cleared, so the file
// can be opened for writing; the file's exact mode and times are read
// first, to be put back with its attributes by restoreStamps.
void clearAttributes(ScanJob& job, FileRecord& file);
int readExcludeFile(ScanJob& job);                        // 0 or -4
// The removal record of a virus from clean.dat, keyed by the CRC of its
// name; false when there is none (or no data).
bool findRemovalRecord(ScanJob& job, uint16_t virusId, uint8_t (&record)[kRemovalRecordSize]);
// The system areas of a drive (master boot record, bootable partition,
// logical boot sector), before its files: 0, or -1 without the mutex.
int scanDriveAreas(ScanJob& job, int drive);
// Matches one system area loaded in the work buffer and repairs it with
// /CLEAN: the virus id, or -1 when none was found.
int scanSystemArea(ScanJob& job, FileRecord& area, int drive, uint64_t partitionStart = 0);

}  // namespace sv
