// The scan.dat loader: the signature sets and transition maps, with names.dat
// opened beside them.
#pragma once

#include "sv/core/job.h"

namespace sv {

// 0, or 2, 5, 6, 8 (shown by the caller as 9100 + code).
int loadDataFiles(ScanJob& job);

}  // namespace sv
