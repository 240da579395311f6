// The scan window: the part of a program around its entry point, loaded
// into the job's work buffer, and the entry tracer that finds it.
#pragma once

#include <cstdint>

#include "host/bytes.h"
#include "sv/core/job.h"

namespace sv {

// Named failures of loadScanWindow.  Results below kWindowCannotOpen mean the
// file was read but is not a program the window can follow.
enum WindowResult : int {
  kWindowEmpty = -1,
  kWindowSmallBuffer = -2,
  kWindowCannotOpen = -300,
  kWindowEntryBeyondEnd = -301,
};

// Bytes loaded (>= 0), or a WindowResult, -1000 - E / E - 1000, or a trace
// failure code.
// buffer: the work buffer (the two header words, then data), *sizeInOut
// bytes (workBufferSize) plus kGuardBytes; on return *sizeInOut holds the
// bytes placed in data (0 for a negative result).
int loadScanWindow(ScanJob& job, const FileRecord& file, uint8_t* buffer, int* sizeInOut);
// 0, or -1 when the trace failed (targetOut then holds the failure code).
// Bytes past bytesAvailable read as zero; memory operands must lie within it.
int traceEntry(ScanJob& job, const uint8_t* code, int maxInstructions, int bytesAvailable,
               int32_t* targetOut, int* infoOut);

// Where loadScanWindow reads a file from: a view of the open host file, or
// of an image in memory (tests, fuzzing).  Nothing is read at or past the
// source's end.
using WindowSource = host::ByteView;

// loadScanWindow on an open source; path gives the extension test and size
// is the file size as the FileRecord has it.
int loadScanWindowFrom(ScanJob& job, const WindowSource& source, const char* path, uint64_t size,
                       uint8_t* buffer, int* sizeInOut);

inline constexpr int kHeadRead = 256;         // first read of every file
inline constexpr int kComTraceSteps = 26;     // instructions traced at a COM-type start
inline constexpr int kWindowTraceSteps = 10;  // instructions traced at a followed entry
// Windows the COM-type entry follow reads at most: jumps that lead to each
// other would otherwise be followed forever.
inline constexpr int kMaxFollowedWindows = 8;
inline constexpr int kTrailerRead = 512;  // end of the file searched for validation data

// Searches the last bytes of the file for the validation record (run by
// loadScanWindowFrom when a validation option is active).  trailer: the
// last min(size, 512) bytes, read from max(size - 512, 0).
void findValidationTrailer(ScanJob& job, const uint8_t* trailer, int length, int64_t trailerOffset);

}  // namespace sv
