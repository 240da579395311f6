// The scan.dat loader: the signature sets and transition maps, with names.dat
// opened beside them.
#pragma once

#include "host/bytes.h"
#include "sv/core/job.h"

namespace sv {

// 0, or 2, 5, 6, 8 (shown by the caller as 9100 + code).
int loadDataFiles(ScanJob& job);
// The reading part of loadDataFiles: scan.dat's blocks from source into
// the signature sets (not finished) and the transition maps; its codes (a
// set without any signature is damaged data, 2).
int readScanData(ScanJob& job, const host::ByteSource& source);

}  // namespace sv
