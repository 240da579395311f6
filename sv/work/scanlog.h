// Per-drive scan log X:\scan.log (/LOG, /SHOWLOG).
#pragma once

#include "sv/core/job.h"

namespace sv {

int logShow(ScanJob& job, int drive);
int logWrite(ScanJob& job, int drive, const char* object);
void logShowRecord(ScanJob& job, const char* record, const char* logPath);

}  // namespace sv
