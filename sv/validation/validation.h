// Validation codes: CRC-32 records appended to programs or kept in the
// validation file.  Until they are built, validateFile is a seam that does
// nothing.
#pragma once

namespace sv {

struct ScanJob;
struct FileRecord;

// 0, or -1 after an error that has been reported.
int validateFile(ScanJob& job, FileRecord& file);

}  // namespace sv
