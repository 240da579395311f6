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

// Seeks to at, then writes. A write that reports success but writes fewer bytes becomes
// kErrWriteFault, so the caller checks one result.
int writeAll(host::FileHandle handle, uint64_t at, const uint8_t* bytes, size_t length) {
  size_t written = 0;
  int r = host::seekFile(handle, static_cast<int64_t>(at), host::Seek::kBegin);
  if (r == host::kOk) r = host::writeFile(handle, bytes, length, &written);
  return r == host::kOk && written != length ? host::kErrWriteFault : r;
}

// Opens only an existing file, for reading and writing, and denies other writers while it is open.
int openForUpdate(const char* path, host::FileHandle* handle) {
  return host::openFile(path, host::Access::kReadWrite, host::Share::kDenyWrite,
                        host::Create::kOpenExisting, handle);
}

// The restored contents, piece by piece: the original's bytes with the
// record's head and tail bytes in place.
struct RestoreSource {
  host::FileHandle original = -1;
  const ValidationRecord* record = nullptr;
};

// The piece producer given to host::replaceFileContents. It reads length bytes at at from the
// original and overlays the record's head and tail bytes. A short read becomes kErrReadFault, so a
// piece is never produced from partial data.
int produceRestored(void* context, uint64_t at, uint8_t* out, size_t length) {
  const auto* source = static_cast<const RestoreSource*>(context);
  size_t got = 0;
  int r = host::readFileAt(source->original, at, out, length, &got);
  if (r != host::kOk || got != length) return r != host::kOk ? r : host::kErrReadFault;
  overlayRecord(*source->record, out, at, got);
  return host::kOk;
}

}  // namespace

// The 98-byte trailer goes at the current end of the file, found by seeking to it. The handle is
// closed whatever the result, and the close result is not checked.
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

int cutFile(const char* path, uint64_t length, bool* opened) {
  host::FileHandle handle = -1;
  int r = openForUpdate(path, &handle);
  *opened = r == host::kOk;
  if (r != host::kOk) return r;
  r = host::setFileSize(handle, length);
  host::closeFile(handle);
  return r;
}

int rewriteRestored(const char* path, const ValidationRecord& record, uint64_t length) {
  RestoreSource source;
  source.record = &record;
  // The original stays open for reading, with writes denied, for the whole replace, because
  // produceRestored reads every piece from it. It is closed whatever replaceFileContents returns.
  int r = host::openFile(path, host::Access::kRead, host::Share::kDenyWrite,
                         host::Create::kOpenExisting, &source.original);
  if (r != host::kOk) return r;
  r = host::replaceFileContents(path, length, produceRestored, &source);
  host::closeFile(source.original);
  return r;
}

}  // namespace sv
