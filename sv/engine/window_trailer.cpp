// The validation trailer: a record of kValidationRecord bytes between an
// opening and a closing marker near the end of a program file.

#include <algorithm>
#include <cstring>

#include "host/bytes.h"
#include "sv/engine/window.h"
#include "sv/validation/validation.h"

namespace sv {
namespace {

// First occurrence at or after `from` of the marker of a kind, whose whole
// length lies in the bytes; -1 when none.
int findMarker(const host::ByteView& bytes, int from, char kind) {
  uint8_t marker[kMarkerLength];
  putValidationMarker(kind, marker);
  for (int i = from; bytes.contains(static_cast<uint64_t>(i), kMarkerLength); ++i) {
    if (std::memcmp(bytes.need(static_cast<uint64_t>(i), kMarkerLength), marker, kMarkerLength) == 0)
      return i;
  }
  return -1;
}

}  // namespace

void findValidationTrailer(ScanJob& job, const uint8_t* trailer, int length,
                           int64_t trailerOffset) {
  const host::ByteView bytes(host::memoryBytes(trailer, static_cast<size_t>(std::max(length, 0))));
  int end = length;  // the tail copy ends here
  const int open = findMarker(bytes, 0, kMarkerOpens);
  if (open >= 0) {
    const int close = findMarker(bytes, open, kMarkerCloses);
    if (close >= 0) {
      end = close;
      const int record = open + static_cast<int>(kMarkerLength);
      if (close == record + static_cast<int>(kValidationRecord)) {
        job.validationOffset = trailerOffset + open;
        bytes.copy(static_cast<uint64_t>(record), job.storedValidation, kValidationRecord);
      } else {
        job.runFlags |= kRunDamagedValidation;
      }
    }
  }
  // The bytes before the end point, never from before the searched bytes.
  const int count = length < kValidationCopy ? length : kValidationCopy;
  const int start = end - count > 0 ? end - count : 0;
  bytes.copy(static_cast<uint64_t>(start), job.validationTail, static_cast<size_t>(end - start));
  job.validationTailCount = static_cast<uint8_t>(end - start);
}

}  // namespace sv
