// The file CRC of a validation record, read through the work buffer.
#include <algorithm>
#include <cstring>

#include "host/bytes.h"
#include "host/host.h"
#include "sv/core/job.h"
#include "sv/validation/crc32.h"
#include "sv/validation/validation.h"

namespace sv {
namespace {

// Keeps the last bytes of the covered range as they pass.
void keepTail(ValidationRecord& record, const uint8_t* piece, size_t length) {
  size_t take = std::min<size_t>(length, kValidationCopy);
  size_t keep = std::min<size_t>(record.tailCount, kValidationCopy - take);
  std::memmove(record.tailBytes, record.tailBytes + record.tailCount - keep, keep);
  std::memcpy(record.tailBytes + keep, piece + length - take, take);
  record.tailCount = static_cast<uint8_t>(keep + take);
}

// The end of a hole at `at` that the CRC may pass over without reading:
// never the first piece (the head bytes) nor the last kValidationCopy bytes
// before end (the tail bytes, and where a restore puts its own).  `run`
// holds the file's current run of data, asked for again once passed.
uint64_t holeEnd(host::FileHandle handle, uint64_t at, uint64_t end, uint64_t run[2]) {
  if (at == 0 || at < run[1]) return at;
  if (host::findData(handle, at, &run[0], &run[1]) != host::kOk) {
    run[0] = at;
    run[1] = end;
  }
  const uint64_t last = end - std::min<uint64_t>(end, kValidationCopy);
  return std::max(at, std::min(run[0], last));
}

int crcOfRange(ScanJob& job, host::FileHandle handle, uint64_t end, ValidationRecord& record) {
  const bool restore = (job.runFlags & kRunRestoreMode) != 0;
  ValidationRecord stored;
  if (restore && !decodeRecord(job.storedValidation, sizeof job.storedValidation, &stored)) {
    return 1;
  }
  const size_t pieceSize = static_cast<size_t>(job.workBufferSize) - 1;
  uint8_t* piece = job.workBuffer;
  uint32_t crc = kCrcStart;
  uint64_t run[2] = {0, 0};
  for (uint64_t at = 0; at < end;) {
    const uint64_t skip = holeEnd(handle, at, end, run);
    if (skip > at) {
      crc = crc32Zeros(crc, skip - at);
      at = skip;
      continue;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(pieceSize, end - at)), got = 0;
    if (host::readFileAt(handle, at, piece, want, &got) != host::kOk || got != want) return 1;
    if (restore) overlayRecord(stored, piece, at, got);
    if (at == 0) {
      record.headCount = static_cast<uint8_t>(std::min<size_t>(got, kValidationCopy));
      std::memcpy(record.headBytes, piece, record.headCount);
    }
    keepTail(record, piece, got);
    crc = crc32Update(crc, piece, got);
    at += got;
  }
  record.crc = crc;
  record.recordedSize = static_cast<uint32_t>(end);
  return 0;
}

}  // namespace

int fileCrcRecord(ScanJob& job, const char* path, ValidationRecord* record) {
  *record = ValidationRecord{};
  host::FileHandle handle = -1;
  if (host::openFile(path, host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    return 1;
  }
  uint64_t size = 0;
  int result = host::fileSize(handle, &size) == host::kOk ? 0 : 1;
  uint64_t end = size;
  if ((job.runFlags & kRunRestoreMode) != 0) {
    // What a restore leaves ends at the recorded size, wherever the file ends now.
    ValidationRecord stored;
    if (!decodeRecord(job.storedValidation, sizeof job.storedValidation, &stored)) result = 1;
    end = stored.recordedSize;
    if (end > size) result = 1;
  } else if (job.validationOffset >= 0 && static_cast<uint64_t>(job.validationOffset) <= size) {
    end = static_cast<uint64_t>(job.validationOffset);
  }
  // The record keeps the size in 32 bits: a larger file cannot have one.
  if (result == 0 && end > kMaxRecordedSize) result = kTooLargeForCode;
  if (result == 0) result = crcOfRange(job, handle, end, *record);
  host::closeFile(handle);
  if (result == 0) job.fileCrc = record->crc;
  return result;
}

int fileCrc(ScanJob& job, const char* path, uint32_t* crcOut) {
  ValidationRecord record;
  int result = fileCrcRecord(job, path, &record);
  if (result == 0) *crcOut = record.crc;
  return result;
}

}  // namespace sv
