// The validation trailer: a record of kValidationRecord bytes between an
// opening and a closing marker near the end of a program file.

#include <cstring>

#include "sv/engine/window.h"

namespace sv {
namespace {

static_assert(sizeof(kValidationMarker) - 1 == kMarkerLength);

// First occurrence at or after `from` of the marker with its kind character,
// whose whole length fits in the bytes; -1 when none.
int findMarker(const uint8_t* bytes, int length, int from, char kind) {
  char marker[kMarkerLength];
  std::memcpy(marker, kValidationMarker, kMarkerLength);
  marker[kValidationMarkerKind] = kind;
  for (int i = from; i + static_cast<int>(kMarkerLength) <= length; ++i) {
    if (std::memcmp(bytes + i, marker, kMarkerLength) == 0) return i;
  }
  return -1;
}

}  // namespace

void findValidationTrailer(ScanJob& job, const uint8_t* trailer, int length,
                           int64_t trailerOffset) {
  int end = length;  // the tail copy ends here
  const int open = findMarker(trailer, length, 0, '1');
  if (open >= 0) {
    const int close = findMarker(trailer, length, open, '2');
    if (close >= 0) {
      end = close;
      const int record = open + static_cast<int>(kMarkerLength);
      if (close == record + static_cast<int>(kValidationRecord)) {
        job.validationOffset = trailerOffset + open;
        std::memcpy(job.storedValidation, trailer + record, kValidationRecord);
      } else {
        job.runFlags |= kRunDamagedValidation;
      }
    }
  }
  // The bytes before the end point, never from before the searched bytes.
  const int count = length < kValidationCopy ? length : kValidationCopy;
  const int start = end - count > 0 ? end - count : 0;
  std::memcpy(job.validationTail, trailer + start, static_cast<size_t>(end - start));
  job.validationTailCount = static_cast<uint8_t>(end - start);
}

}  // namespace sv
