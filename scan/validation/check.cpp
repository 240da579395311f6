// Checking a program's validation record while the file is read: the
// running checksums, the search for the record and the comparison of the
// record and its recovery extension with the file.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "scan/validation/list_format.h"
#include "scan/validation/validation.h"

namespace scan {
namespace {

bool keeps_crc3(const ValidationFacts& f) {
  return f.recovery || f.wholeFileSums;
}

void sum_before_record(ValidationCheck& c, const uint8_t* bytes, size_t count) {
  c.crc1 = checksum16(kChecksumT1, c.crc1, bytes, count);
  c.crc2 = checksum16(kChecksumT2, c.crc2, bytes, count);
  if (keeps_crc3(c.facts)) c.crc3 = checksum16(kChecksumT3, c.crc3, bytes, count);
}

// af_crc4 and af_crc5 over the bytes at file offset at, without the first
// list::kWholeSkip bytes of the file.
void sum_whole(ValidationCheck& c, uint64_t at, const uint8_t* bytes, size_t count) {
  if (!c.facts.wholeFileSums) return;
  if (at < list::kWholeSkip) {
    const size_t skip = std::min<uint64_t>(count, list::kWholeSkip - at);
    bytes += skip;
    count -= skip;
  }
  c.wholeSum4 = checksum16(kChecksumT1, c.wholeSum4, bytes, count);
  c.wholeSum5 = checksum16(kChecksumT3, c.wholeSum5, bytes, count);
}

// The leftmost marker starting before limit (the bytes after it are there).
ptrdiff_t find_marker(const uint8_t* bytes, size_t limit) {
  for (size_t p = 0; p < limit; ++p) {
    const void* hit = std::memchr(bytes + p, kMarkerBiased[0], limit - p);
    if (hit == nullptr) return -1;
    p = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
    if (is_marker(bytes + p)) return static_cast<ptrdiff_t>(p);
  }
  return -1;
}

// The recovery extension at e (biased, 42 bytes) against the file.
void check_extension(ValidationCheck& c, const uint8_t* e) {
  if (std::memcmp(e + ext::kTag, kTagBiased, sizeof kTagBiased) != 0) return;
  c.extension = true;
  uint8_t plain[kExtensionSize];
  for (size_t i = 0; i < kExtensionSize; ++i) plain[i] = unbiased(e[i]);
  const FileStamps stored{host::le16(plain + ext::kDate), host::le16(plain + ext::kTime)};
  if (stored != c.facts.stamps) c.differences.add("time");
  if (host::le32(plain + ext::kLength) != c.recordAt) c.differences.add("size");
  if (host::le16(e + ext::kCrc3) != c.crc3) c.differences.add("crc3");
  if (plain[ext::kFirstBlockLength] != kFirstBlock) {
    c.differences.add("fb size");
    return;
  }
  const uint8_t* block = plain + ext::kFirstBlockBytes;
  size_t compared = kFirstBlock;
  if (c.recordAt < kFirstBlock) {
    compared = static_cast<size_t>(c.recordAt);
    if (std::any_of(block + compared, block + kFirstBlock, [](uint8_t b) { return b != 0; })) {
      c.differences.add("fbz");
    }
  }
  if (std::memcmp(block, c.first, compared) != 0) c.differences.add("fb");
}

// A record found at offset p of the work area (len bytes).
void take_record(ValidationCheck& c, size_t p, size_t len) {
  sum_before_record(c, c.work, p);
  c.found = true;
  c.recordAt = c.workAt + p;
  if (host::le32(c.work + p + kRecordCrcOffset) != c.crc12()) c.differences.add("crc12");
  if (c.facts.recovery && len - p >= kRecordAndExtension) check_extension(c, c.work + p + kRecordSize);
}

// Looks at the len bytes of the work area: every position whose record and
// extension would lie inside it (all of them at the end of the file).
// Returns the bytes dealt with.
size_t look(ValidationCheck& c, size_t len, bool last) {
  const size_t decided = last ? len : len > kCheckHeld ? len - kCheckHeld : 0;
  if (!c.found) {
    ptrdiff_t p = -1;
    if (c.facts.program) {
      const size_t limit = last ? (len >= kRecordSize ? len - kRecordSize + 1 : 0) : decided;
      p = find_marker(c.work, limit);
    }
    if (p >= 0) {
      take_record(c, static_cast<size_t>(p), len);
    } else {
      sum_before_record(c, c.work, decided);
    }
  }
  size_t whole = decided;
  if (last) {
    c.trailing = static_cast<uint16_t>(trailing_record(c.found, c.recordAt, c.length, c.work, len));
    whole = len - c.trailing;
  }
  sum_whole(c, c.workAt, c.work, whole);
  return decided;
}

}  // namespace

void reset_validation(ValidationCheck& check, const ValidationFacts& facts) {
  check.length = 0;
  check.found = false;
  check.recordAt = 0;
  check.extension = false;
  check.crc1 = kStartCrc1;
  check.crc2 = kStartCrc2;
  check.crc3 = kStartCrc3;
  check.wholeSum4 = list::kStartWhole4;
  check.wholeSum5 = list::kStartWhole5;
  check.trailing = 0;
  check.differences = Differences{};
  check.facts = facts;
  std::memset(check.first, 0, sizeof check.first);
  check.workAt = 0;
  check.held = 0;
  check.finished = false;
}

void check_validation(ValidationCheck& c, const uint8_t* biasedBytes, size_t count, bool more) {
  if (c.finished) return;
  for (uint64_t i = c.length; i < kFirstBlock && i - c.length < count; ++i) {
    c.first[i] = unbiased(biasedBytes[i - c.length]);
  }
  c.length += count;
  do {
    const size_t piece = std::min(count, kCheckPiece);
    if (piece != 0) std::memcpy(c.work + c.held, biasedBytes, piece);
    biasedBytes += piece;
    count -= piece;
    const size_t len = c.held + piece;
    const bool last = !more && count == 0;
    const size_t decided = look(c, len, last);
    std::memmove(c.work, c.work + decided, len - decided);
    c.workAt += decided;
    c.held = len - decided;
    c.finished = last;
  } while (count > 0);
}

size_t trailing_record(bool found, uint64_t recordAt, uint64_t length, const uint8_t* tail,
                       size_t tailLength) {
  if (found && recordAt <= length) {
    const uint64_t after = length - recordAt;
    if (after == kRecordSize || after == kRecordAndExtension) return static_cast<size_t>(after);
  }
  for (size_t a : {kRecordSize, kRecordAndExtension}) {
    if (tailLength >= a && length >= a && is_marker(tail + tailLength - a)) return a;
  }
  return 0;
}

}  // namespace scan
