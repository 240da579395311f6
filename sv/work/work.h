// The scan: objects, directory walk and per-file work.
#pragma once

#include <cstdint>

#include "sv/core/job.h"

namespace sv {

using VisitRoutine = int (*)(FileRecord& file, ScanJob& job);

// Scans every object; false when the path buffer could not be allocated.
bool scanObjects(ScanJob& job);
// Closes the files the objects' scans left open.
void closeScanFiles(ScanJob& job);
// 0, or -2/-3 no memory, -7/-10 a search continuation failed, -8 stopped,
// -(r + 5000) / -(r + 9000) a search failed with system error r.
int walkFiles(const char* specification, uint32_t selection, VisitRoutine visit, ScanJob& job);
int scanFile(FileRecord& file, ScanJob& job);  // 0 continue, 1 stop
uint16_t identifyVirus(ScanJob& job, FileRecord& file);
// 0..3; the copy gets the source's mode and times (stamps: as read before
// its attributes were cleared; none: read now).
int moveInfected(ScanJob& job, const char* path, const char* directory,
                 const host::ExactStamps* stamps = nullptr);
int restoreStamps(ScanJob& job, const FileRecord& file);  // 0 or 1
// Puts back the record's stamps with the attributes cleared, so the file
// can be opened for writing; the file's exact mode and times are read
// first, to be put back with its attributes by restoreStamps.
void clearAttributes(ScanJob& job, FileRecord& file);
int readExcludeFile(ScanJob& job);                        // 0 or -4
// System areas of a drive (master boot record, boot sectors): a seam until
// the system-area scan is built.
void scanDriveAreas(ScanJob& job, int drive);

}  // namespace sv
