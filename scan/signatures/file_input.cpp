// Bytes of the file being scanned, from the copies the reader kept where
// they hold them.
#include "scan/signatures/file_input.h"

#include <algorithm>
#include <cstring>

#include "scan/signatures/matcher.h"

namespace scan {

size_t read_input(const FileInput& input, uint64_t offset, uint8_t* out, size_t length) {
  const uint64_t seen = input.lengthSeen;
  if (offset >= seen || length == 0) return 0;
  const uint64_t end = offset + std::min<uint64_t>(length, seen - offset);
  const uint64_t headEnd = std::min<uint64_t>(input.headCount, seen);
  const uint64_t tailStart = seen - std::min<uint64_t>(input.tailLength, seen);
  uint64_t done = offset;  // [offset, done) is in out
  if (done < headEnd) {
    const size_t n = std::min(end, headEnd) - done;
    std::memcpy(out, head_view(input).need(done, n), n);
    done += n;
  }
  const uint64_t gapEnd = std::min(end, std::max(done, tailStart));
  if (done < gapEnd) {
    host::ByteView file(input.file);
    if (!file.copy(done, out + (done - offset), gapEnd - done)) return done - offset;
    done = gapEnd;
  }
  if (done < end) {
    // tail[tailLength - 1] is the byte at seen - 1.
    host::ByteView tail(host::memoryBytes(input.tail, input.tailLength));
    const uint8_t* biased = tail.need(done + input.tailLength - seen, end - done);
    if (biased == nullptr) return done - offset;
    unbias_copy(out + (done - offset), biased, end - done);
    done = end;
  }
  return done - offset;
}

}  // namespace scan
