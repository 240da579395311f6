// The scan window: the part of a program around its entry point, loaded
// into the job's work buffer, and the entry tracer that finds it.
#pragma once

#include <cstdint>

#include "control/job.h"

namespace sv {

// Bytes loaded (>= 0), or -1 empty, -2 buffer too small, -300 cannot open,
// -301 entry beyond the end, -1000 - E / E - 1000, or a trace failure code.
int loadScanWindow(ScanJob& job, const FileRecord& file, uint8_t* buffer, int* sizeInOut);
// 0, or -1 when the trace failed (targetOut then holds the failure code).
int traceEntry(ScanJob& job, const uint8_t* code, int maxInstructions, int bytesAvailable,
               int32_t* targetOut, int* infoOut);

}  // namespace sv
