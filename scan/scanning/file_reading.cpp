// The two ways of reading one open file: the partial read (head, entry
// region, tail) used normally, and the full read (every byte in
// overlapping blocks) used when validation data are computed or checked.
// Nothing is allocated: every read goes into the caller's buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "scan/control/output.h"
#include "scan/control/state.h"
#include "scan/scanning/file_reading.h"
#include "scan/signatures/matcher.h"

namespace scan {
namespace {

// The read sizes of the options (normal or /FAST), bounded so that every
// read fits the work buffer and the tail of a file that is not small
// starts inside it.
struct Sizes {
  size_t head = 0;
  size_t tail = 0;
  uint64_t smallLimit = 0;
};

Sizes read_sizes() {
  const Options& o = options();
  Sizes s;
  s.smallLimit = static_cast<uint64_t>(std::max(o.smallFileLimit, 0));
  s.head = std::min(static_cast<size_t>(std::max(o.headSize, 0)), kSmallFileRead);
  s.tail = static_cast<size_t>(std::min<uint64_t>(std::max(o.tailSize, 0), s.smallLimit));
  return s;
}

uint32_t clamp32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

// A read error counts as no bytes: the data searched are only shorter.
size_t read_bytes(host::FileHandle stream, uint8_t* buffer, size_t size) {
  size_t got = 0;
  return host::readFile(stream, buffer, size, &got) == host::kOk ? got : 0;
}

size_t read_bytes_at(host::FileHandle stream, uint64_t offset, uint8_t* buffer, size_t size) {
  size_t got = 0;
  return host::readFileAt(stream, offset, buffer, size, &got) == host::kOk ? got : 0;
}

void begin_file(ScannedFile& file) {
  file.read.otherProgram = (file.ownKindMask & kKindOtherProgram) != 0;
  active_kind_mask = file.kindMask;
}

void keep_last(ReadState& read, const uint8_t* buffer, size_t count) {
  read.lastBuffer = buffer;
  read.lastLength = count;
}

// Seeks to offset and reads up to size bytes; false when the seek failed.
bool read_region(host::FileHandle stream, uint64_t offset, uint8_t* buffer, size_t size,
                 size_t* count) {
  if (offset > INT64_MAX ||
      host::seekFile(stream, static_cast<int64_t>(offset), host::Seek::kBegin) != host::kOk) {
    return false;
  }
  *count = read_bytes(stream, buffer, size);
  bias_buffer(buffer, *count);
  return true;
}

// The region around an entry point that neither the head nor the tail
// read reaches: the 512-byte block holding it, and the next one when the
// entry is not on a block boundary.
void search_entry_region(ScannedFile& file, host::FileHandle stream, uint8_t* buffer,
                         uint64_t size, const Sizes& s) {
  const ReadState& read = file.read;
  if (!read.entryKnown) return;
  const uint64_t entry = read.entryOffset;
  if (entry + kRegionAlign <= s.head || entry >= size - s.tail) return;
  const uint64_t start = entry & ~uint64_t{kRegionAlign - 1};
  const size_t length = entry == start ? kRegionAlign : 2 * kRegionAlign;
  size_t count = 0;
  if (!read_region(stream, start, buffer, length, &count)) internal_error(kInternalEntrySeek);
  SearchBatch batch(buffer);
  match_window(file, start, buffer, count);
}

// The tail read: from the 512-byte boundary at or before the last `tail`
// bytes, up to kTailRead bytes.  Returns the count read.
size_t search_tail_region(ScannedFile& file, host::FileHandle stream, uint8_t* buffer,
                          uint64_t size, const Sizes& s) {
  const uint64_t start = (size - s.tail) & ~uint64_t{kRegionAlign - 1};
  size_t count = 0;
  if (!read_region(stream, start, buffer, kTailRead, &count)) {
    internal_error(kInternalTailSeek, static_cast<long>(size - start));
  }
  {
    SearchBatch batch(buffer);
    match_window(file, start, buffer, count);
    match_tail(file, start, buffer, count);
  }
  keep_last(file.read, buffer, count);
  return count;
}

// Head analysis of the first bytes read; false (and the file marked
// skipped) when the file need not be searched.  Otherwise the bytes are
// biased and the start regions searched.
bool search_head(ScannedFile& file, uint8_t* buffer, size_t count, uint64_t length) {
  if (analyse_head(file, buffer, count, length) < 0) {
    file.read.skipped = true;
    return false;
  }
  bias_buffer(buffer, count);
  match_head(file, buffer, count);
  match_window(file, 0, buffer, count);
  return true;
}

// Whether this file's bytes go to the validation accumulator.
bool feeds_validation(const ScannedFile& file) {
  const Options& o = options();
  const bool checking = o.certify || o.checkRecovery || o.checkValidation;
  const bool programKind = (file.ownKindMask & kKindProgramMask) != 0;
  return o.validationFileMode || ((checking || o.validationWrite || o.recoveryMode) &&
                                  (programKind || file.systemFile >= 0));
}

void feed(bool validate, const uint8_t* bytes, size_t count, bool more) {
  const ReadSeams& seams = read_seams();
  if (validate && seams.feedValidation != nullptr) seams.feedValidation(bytes, count, more);
}

// After the last block: the last kTailRegion bytes of the file together at
// the buffer's start.  The buffer holds `held` bytes from file offset
// `start`; the bytes before them are still where the previous block left
// them, at positions step - n .. step.
void search_full_tail(ScannedFile& file, uint8_t* buffer, size_t step, size_t held,
                      uint64_t start) {
  size_t length = kTailRegion;
  if (held >= kTailRegion) {
    std::memmove(buffer, buffer + held - kTailRegion, kTailRegion);
  } else {
    const size_t kept = step > held ? step - held : 0;  // old bytes not read over
    const size_t missing = std::min(kTailRegion - held, kept);
    std::rotate(buffer, buffer + step - missing, buffer + step);
    length = held + missing;
  }
  match_tail(file, start + held - length, buffer, length);
  keep_last(file.read, buffer, length);
}

}  // namespace

ReadSeams& read_seams() {
  static ReadSeams seams;
  return seams;
}

size_t read_partial(ScannedFile& file, uint8_t* buffer, uint64_t size, host::FileHandle stream) {
  begin_file(file);
  const Sizes s = read_sizes();
  ReadState& read = file.read;
  if (size <= s.smallLimit) {
    const size_t count = read_bytes_at(stream, 0, buffer, kSmallFileRead);
    read.lengthSeen = clamp32(count);
    SearchBatch batch(buffer);
    if (!search_head(file, buffer, count, size)) return count;
    match_tail(file, 0, buffer, count);
    keep_last(read, buffer, count);
    return count;
  }
  const size_t count = read_bytes_at(stream, 0, buffer, s.head);
  read.lengthSeen = clamp32(size);
  {
    SearchBatch batch(buffer);
    if (!search_head(file, buffer, count, size)) return count;
  }
  search_entry_region(file, stream, buffer, size, s);
  return search_tail_region(file, stream, buffer, size, s);
}

}  // namespace scan

namespace scan {

int read_full(ScannedFile& file, host::FileHandle stream, uint8_t* buffer, size_t bufferSize) {
  begin_file(file);
  ReadState& read = file.read;
  size_t count = read_bytes_at(stream, 0, buffer, bufferSize);
  read.lengthSeen = clamp32(count);
  uint64_t length = count;
  if (host::fileSize(stream, &length) != host::kOk) length = count;
  if (!search_head(file, buffer, count, length)) return 0;
  // A buffer no larger than the overlap cannot move on: the first block is all.
  bool last = count < bufferSize || bufferSize <= kBlockOverlap;
  const bool validate = feeds_validation(file);
  if (validate && read_seams().resetValidation != nullptr) read_seams().resetValidation();
  feed(validate, buffer, count, !last);
  if (last) {
    match_tail(file, 0, buffer, count);
    keep_last(read, buffer, count);
    return 0;
  }
  const size_t step = bufferSize - kBlockOverlap;
  uint64_t start = 0;  // file offset of buffer[0]
  while (!last) {
    std::memmove(buffer, buffer + step, kBlockOverlap);
    start += step;
    count = read_bytes(stream, buffer + kBlockOverlap, step);
    read.lengthSeen = clamp32(uint64_t{read.lengthSeen} + count);
    bias_buffer(buffer + kBlockOverlap, count);
    match_window(file, start, buffer, kBlockOverlap + count);
    last = count < step;
    feed(validate, buffer + kBlockOverlap, count, !last);
  }
  search_full_tail(file, buffer, step, kBlockOverlap + count, start);
  return 0;
}

}  // namespace scan
