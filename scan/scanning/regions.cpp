// The search regions of a file: which search class runs over which file
// bytes, with which active kind mask.  Buffers hold biased bytes.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "scan/control/output.h"
#include "scan/control/state.h"
#include "scan/scanning/file_reading.h"
#include "scan/signatures/matcher.h"

namespace scan {
namespace {

// The searches queued while a SearchBatch lives.
struct Batch {
  const uint8_t* base = nullptr;  // null: no batch, each search runs at once
  ScanRequest requests[16];
  size_t count = 0;
};
Batch g_batch;

// One class over count bytes with the given active kind mask (queued in an
// open batch); the file's own mask is active again afterwards.
void search(const ScannedFile& file, uint32_t mask, const uint8_t* bytes, size_t count, int cls) {
  Batch& batch = g_batch;
  if (batch.base != nullptr && bytes >= batch.base && batch.count < std::size(batch.requests)) {
    batch.requests[batch.count++] = {static_cast<size_t>(bytes - batch.base), count, cls, mask};
    return;
  }
  active_kind_mask = mask;
  scan_buffer(bytes, count, cls);
  active_kind_mask = file.kindMask;
}

// Overlays and the like are searched as "other programs" by classes 1 and 4.
void search_other(const ScannedFile& file, const uint8_t* bytes, size_t count) {
  if (!file.read.otherProgram) return;
  search(file, kKindOtherProgram, bytes, count, 1);
  search(file, kKindOtherProgram, bytes, count, 4);
}

// Class 1 from offset 0, class 2 over [412, 1024), class 3 over [924, 6000),
// each as far as the buffer goes.
void search_start_classes(const ScannedFile& file, uint32_t mask, const uint8_t* buffer,
                          size_t count) {
  search(file, mask, buffer, std::min(count, kHeadClass1End), 1);
  if (count > kHeadClass1End) {
    search(file, mask, buffer + kHeadClass2Start,
           std::min(count, kHeadClass2End) - kHeadClass2Start, 2);
  }
  if (count > kHeadClass2End) {
    search(file, mask, buffer + kHeadClass3Start,
           std::min(count, kTailRegion) - kHeadClass3Start, 3);
  }
}

// The 512 bytes from the entry point in this buffer: the entry class, the
// copy for the validation file, and the other-program classes.
void search_entry_window(ScannedFile& file, uint64_t offset, const uint8_t* buffer,
                         size_t count) {
  ReadState& read = file.read;
  Shared shared;
  if (!overlap(offset, count, read.entryOffset, kEntryWindowSize, &shared)) return;
  const uint8_t* bytes = buffer + shared.start;
  search(file, file.kindMask & ~kKindOtherProgram, bytes, shared.count, read.entryClass);
  if (!options().validationFile.empty()) {
    const int64_t relative = static_cast<int64_t>(offset + shared.start) -
                             static_cast<int64_t>(read.entryOffset);
    copy_entry_window(read, relative, bytes, shared.count);
  }
  search_other(file, bytes, shared.count);
}

}  // namespace

SearchBatch::SearchBatch(const uint8_t* buffer) {
  g_batch.base = buffer;
  g_batch.count = 0;
}

SearchBatch::~SearchBatch() {
  Batch& batch = g_batch;
  const uint8_t* base = batch.base;
  batch.base = nullptr;
  scan_requests(base, batch.requests, batch.count);
  batch.count = 0;
}

bool overlap(uint64_t window, size_t windowLength, uint64_t region, uint64_t regionLength,
             Shared* shared) {
  if (window + windowLength <= region || region + regionLength <= window) return false;
  if (window >= region) {
    shared->start = 0;
    shared->count = static_cast<size_t>(std::min<uint64_t>(regionLength - (window - region),
                                                           windowLength));
  } else {
    shared->start = static_cast<size_t>(region - window);
    shared->count = static_cast<size_t>(std::min<uint64_t>(windowLength - shared->start,
                                                           regionLength));
  }
  return true;
}

void copy_entry_window(ReadState& read, int64_t relative, const uint8_t* bytes, size_t count) {
  if (relative < 0) internal_error(kInternalEntryCopyStart);
  if (count > kEntryWindowSize || static_cast<uint64_t>(relative) > kEntryWindowSize - count) {
    internal_error(kInternalEntryCopyEnd);
  }
  if (!read.entryWindowStarted && count != kEntryWindowSize) {
    std::memset(read.entryWindow, 0, sizeof read.entryWindow);
  }
  read.entryWindowStarted = true;
  std::memcpy(read.entryWindow + relative, bytes, count);
}

void match_head(ScannedFile& file, const uint8_t* buffer, size_t count) {
  search_other(file, buffer, std::min(count, kTailRegion));
  const uint32_t mask = file.kindMask & ~kKindOtherProgram;
  if (mask == 0) return;
  search_start_classes(file, mask, buffer, count);
}

void match_window(ScannedFile& file, uint64_t offset, const uint8_t* buffer, size_t count) {
  if (file.wholeFile) search(file, file.kindMask, buffer, count, 0);
  const ReadState& read = file.read;
  if (!read.entryKnown) return;
  Shared shared;
  if (read.entryClass == kEntryClassExe &&
      overlap(offset, count, read.entryOffset, kEntryLongWindow, &shared)) {
    search(file, file.kindMask & kKindExeLongEntry, buffer + shared.start, shared.count, 7);
  }
  search_entry_window(file, offset, buffer, count);
}

// The classes of the tail do not depend on where it lies in the file.
void match_tail(ScannedFile& file, uint64_t /*offset*/, const uint8_t* buffer, size_t count) {
  if (count > kTailRegion) {
    buffer += count - kTailRegion;
    count = kTailRegion;
  }
  search_other(file, buffer, count);
  search(file, file.kindMask & ~kKindOtherProgram, buffer, count, 4);
}

}  // namespace scan
