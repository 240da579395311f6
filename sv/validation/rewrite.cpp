// Writing validation data into program files: the appended trailer, its
// removal, and the restore of a file's validated original.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "sv/core/job.h"
#include "sv/validation/validation.h"

namespace sv {
namespace {

constexpr int kMaxCopyNames = 99;  // NAME.~V1 ... NAME.~V99

int writeAll(host::FileHandle handle, uint64_t at, const uint8_t* bytes, size_t length) {
  size_t written = 0;
  int r = host::seekFile(handle, static_cast<int64_t>(at), host::Seek::kBegin);
  if (r == host::kOk) r = host::writeFile(handle, bytes, length, &written);
  return r == host::kOk && written != length ? host::kErrWriteFault : r;
}

int openForUpdate(const char* path, host::FileHandle* handle) {
  return host::openFile(path, host::Access::kReadWrite, host::Share::kDenyWrite,
                        host::Create::kOpenExisting, handle);
}

// Creates a new file beside path for its replacement (name into copy).
int createCopy(const char* path, char* copy, size_t copySize, host::FileHandle* handle) {
  for (int n = 1; n <= kMaxCopyNames; ++n) {
    if (std::snprintf(copy, copySize, "%s.~V%d", path, n) >= static_cast<int>(copySize)) break;
    int r = host::openFile(copy, host::Access::kWrite, host::Share::kDenyReadWrite,
                           host::Create::kCreateNew, handle);
    if (r != host::kErrFileExists) return r;
  }
  return host::kErrFileExists;
}

// Writes the restored contents of the open source into the open target:
// its first length bytes with the record's head and tail bytes in place.
int copyRestored(ScanJob& job, host::FileHandle source, host::FileHandle target,
                 const ValidationRecord& record, uint32_t length) {
  const size_t pieceSize = static_cast<size_t>(job.workBufferSize) - 1;
  for (uint64_t at = 0; at < length;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(pieceSize, length - at)), got = 0;
    int r = host::readFileAt(source, at, job.workBuffer, want, &got);
    if (r != host::kOk || got != want) return r != host::kOk ? r : host::kErrReadFault;
    overlayRecord(record, job.workBuffer, at, got);
    r = writeAll(target, at, job.workBuffer, got);
    if (r != host::kOk) return r;
    at += got;
  }
  return host::kOk;
}

// The restored contents in a new file that replaces the old one.
int rewriteByCopy(ScanJob& job, const char* path, const ValidationRecord& record,
                  uint32_t length) {
  char copy[kPathBuffer];
  host::FileHandle source = -1, target = -1;
  int r = host::openFile(path, host::Access::kRead, host::Share::kDenyWrite,
                         host::Create::kOpenExisting, &source);
  if (r != host::kOk) return r;
  r = createCopy(path, copy, sizeof copy, &target);
  if (r != host::kOk) {
    host::closeFile(source);
    return r;
  }
  r = copyRestored(job, source, target, record, length);
  host::closeFile(source);
  if (host::closeFile(target) != host::kOk && r == host::kOk) r = host::kErrWriteFault;
  if (r == host::kOk) r = host::replaceFile(copy, path);
  if (r != host::kOk) host::deleteFile(copy);
  return r;
}

// The bytes a change in place overwrites, kept to be put back.
struct KeptBytes {
  uint8_t head[kValidationCopy] = {};
  uint8_t tail[kValidationCopy] = {};
};

int readKept(host::FileHandle handle, const ValidationRecord& record, KeptBytes& kept) {
  size_t got = 0, tailGot = 0;
  int r = host::readFileAt(handle, 0, kept.head, record.headCount, &got);
  if (r == host::kOk) {
    r = host::readFileAt(handle, record.recordedSize - record.tailCount, kept.tail,
                         record.tailCount, &tailGot);
  }
  if (r == host::kOk && (got != record.headCount || tailGot != record.tailCount)) {
    r = host::kErrReadFault;
  }
  return r;
}

int writeRecordBytes(host::FileHandle handle, const ValidationRecord& record, const uint8_t* head,
                     const uint8_t* tail) {
  int r = writeAll(handle, 0, head, record.headCount);
  return r != host::kOk
             ? r
             : writeAll(handle, record.recordedSize - record.tailCount, tail, record.tailCount);
}

// A file with several names keeps them all: it is changed in place, and
// the bytes it had are written back when a step fails.  The cut comes
// last, so until it succeeds only overwritten bytes need putting back.
int rewriteInPlace(const char* path, const ValidationRecord& record, uint32_t length) {
  host::FileHandle handle = -1;
  int r = openForUpdate(path, &handle);
  if (r != host::kOk) return r;
  uint64_t size = 0;
  KeptBytes kept;
  r = host::fileSize(handle, &size);
  if (r == host::kOk) r = readKept(handle, record, kept);
  if (r == host::kOk) {
    r = writeRecordBytes(handle, record, record.headBytes, record.tailBytes);
    if (r == host::kOk && size > length) r = host::setFileSize(handle, length);
    if (r != host::kOk) writeRecordBytes(handle, record, kept.head, kept.tail);
  }
  host::closeFile(handle);
  return r;
}

}  // namespace

int appendTrailer(const char* path, const ValidationRecord& record) {
  host::FileHandle handle = -1;
  int r = openForUpdate(path, &handle);
  if (r != host::kOk) return r;
  uint8_t trailer[kTrailerSize];
  encodeTrailer(record, trailer);
  uint64_t end = 0;
  r = host::seekFile(handle, 0, host::Seek::kEnd, &end);
  if (r == host::kOk) r = writeAll(handle, end, trailer, sizeof trailer);
  host::closeFile(handle);
  return r;
}

int cutFile(const char* path, uint32_t length, bool* opened) {
  host::FileHandle handle = -1;
  int r = openForUpdate(path, &handle);
  *opened = r == host::kOk;
  if (r != host::kOk) return r;
  r = host::setFileSize(handle, length);
  host::closeFile(handle);
  return r;
}

int rewriteRestored(ScanJob& job, const char* path, const ValidationRecord& record,
                    uint32_t length) {
  uint32_t links = 1;
  int r = host::linkCount(path, &links);
  if (r != host::kOk) return r;
  return links > 1 ? rewriteInPlace(path, record, length)
                   : rewriteByCopy(job, path, record, length);
}

}  // namespace sv
