// Start-up self-check of the program file against its appended check record.
#include "sv/control/selfcheck.h"
#include "sv/control/flow.h"
#include "host/host.h"
#include "sv/validation/crc32.h"

namespace sv {
namespace {

constexpr int kPassed = 0;
constexpr int kFailed = 1;

int checkOpenFile(ScanJob& job, host::FileHandle handle) {
  uint64_t size = 0;
  if (host::fileSize(handle, &size) != host::kOk || size < kCheckRecordSize) return kFailed;
  uint8_t bytes[kCheckRecordSize];
  size_t got = 0;
  CheckRecord record;
  if (host::seekFile(handle, static_cast<int64_t>(size - kCheckRecordSize), host::Seek::kBegin) !=
          host::kOk ||
      host::readFile(handle, bytes, sizeof(bytes), &got) != host::kOk || got != sizeof(bytes) ||
      !parseCheckRecord(bytes, &record) || record.coveredLength != size - kCheckRecordSize) {
    return kFailed;
  }
  if (host::seekFile(handle, 0, host::Seek::kBegin) != host::kOk) return kFailed;
  uint32_t crc = kCrcStart;
  uint64_t left = record.coveredLength;
  while (left > 0) {
    size_t want = left < job.workBufferSize ? static_cast<size_t>(left) : job.workBufferSize;
    if (host::readFile(handle, job.workBuffer, want, &got) != host::kOk || got != want) {
      return kFailed;
    }
    crc = crc32Update(crc, job.workBuffer, got);
    left -= got;
  }
  return crc == record.crc ? kPassed : kFailed;
}

}  // namespace

// A program file that cannot be located or opened is not checked, as the
// data files are then looked for elsewhere too; a file that is there must
// carry a record that matches it.
int checkProgramFile(ScanJob& job) {
  if (job.programPath[0] == '\0' || job.workBuffer == nullptr) return kPassed;
  host::FileHandle handle = -1;
  if (host::openFile(job.programPath, host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    return kPassed;
  }
  int result = checkOpenFile(job, handle);
  host::closeFile(handle);
  return result;
}

}  // namespace sv
