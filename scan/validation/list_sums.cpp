// A file's entry in the validation list: the quick checksums over its
// beginning, entry point and end, and the record built from them.  A
// validation record at the end of the file is left out, and a header that
// counts it is read as if it were not there, so validating the file inside
// does not make its entry differ.
#include <algorithm>
#include <cstring>

#include "scan/validation/list_file.h"
#include "scan/validation/list_sums.h"

namespace scan {
namespace {

struct Extent {
  uint64_t length = 0;  // n: the file without its trailing record
  size_t trailing = 0;  // a
};

Extent extent_of(const ListFileFacts& f) {
  const ValidationCheck& c = *f.check;
  Extent e;
  e.trailing = trailing_record(c.found, c.recordAt, c.length, f.tail, f.tailLength);
  e.length = c.length - e.trailing;
  return e;
}

// The first bytes as the record keeps them: zero-filled, and the header's
// size fields those of a file of length n when they count the record.
void first_bytes(const ListFileFacts& f, const Extent& e, uint8_t* first) {
  std::memset(first, 0, list::kFirstLength);
  const size_t count = static_cast<size_t>(
      std::min<uint64_t>({f.headCount, e.length, uint64_t{list::kFirstLength}}));
  if (count != 0) std::memcpy(first, f.head, count);
  if (e.trailing != 0 &&
      exe_image_size(f.head, f.headCount) == static_cast<int64_t>(f.check->length)) {
    set_image_size(first, e.length);
  }
}

struct QuickSums {
  uint16_t crc1 = list::kStartQuick1;
  uint16_t crc2 = list::kStartQuick2;
  uint16_t crc3 = list::kStartQuick3;
};

QuickSums quick_sums(const ListFileFacts& f, const Extent& e, const uint8_t* first) {
  QuickSums q;
  const size_t head = static_cast<size_t>(
      std::min<uint64_t>({f.headCount, e.length, uint64_t{list::kQuickHead}}));
  const size_t firstPart = std::min(head, list::kFirstLength);
  auto over_head = [&](const ChecksumTable& table, uint16_t crc) {
    crc = checksum16_biased(table, crc, first, firstPart);
    return checksum16_biased(table, crc, f.head + firstPart, head - firstPart);
  };
  q.crc1 = over_head(kChecksumT1, q.crc1);
  q.crc3 = over_head(kChecksumT3, q.crc3);
  if (f.entryWindow != nullptr) {
    q.crc1 = checksum16(kChecksumT1, q.crc1, f.entryWindow, list::kEntryWindow);
    q.crc2 = checksum16(kChecksumT2, q.crc2, f.entryWindow, list::kEntryWindow);
  }
  if (f.tailLength >= e.trailing + list::kWholeSkip && e.length > list::kWholeSkip) {
    const size_t m = static_cast<size_t>(std::min<uint64_t>(
        {uint64_t{list::kQuickTail}, e.length - list::kWholeSkip, f.tailLength - e.trailing}));
    const uint8_t* tail = f.tail + (f.tailLength - e.trailing - m);
    q.crc2 = checksum16(kChecksumT2, q.crc2, tail, m);
    q.crc3 = checksum16(kChecksumT3, q.crc3, tail, m);
  }
  return q;
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

void list_record(const ListFileFacts& f, std::array<uint8_t, list::kRecordSize>* out) {
  const Extent e = extent_of(f);
  uint8_t* r = out->data();
  first_bytes(f, e, r + list::kFirst);
  const QuickSums q = quick_sums(f, e, r + list::kFirst);
  host::putLe32(r + list::kSize, static_cast<uint32_t>(e.length));
  host::putLe16(r + list::kCrc1, q.crc1);
  host::putLe16(r + list::kCrc2, q.crc2);
  host::putLe16(r + list::kCrc3, q.crc3);
  host::putLe16(r + list::kCrc4, f.check->wholeSum4);
  host::putLe16(r + list::kCrc5, f.check->wholeSum5);
  host::putLe16(r + list::kDate, f.stamps.date);
  host::putLe16(r + list::kTime, f.stamps.time);
  host::putLe16(r + list::kCheck, checksum16(kChecksumT1, list::kCheckStart, r, list::kCheck));
}

uint64_t list_length(const ListFileFacts& f) {
  return extent_of(f).length;
}

void compare_records(const uint8_t* stored, const uint8_t* now, uint64_t length, bool wholeFile,
                     Differences* d) {
  if (host::le32(stored + list::kSize) != length) d->add("size");
  struct Field {
    size_t offset;
    const char* name;
    bool wholeFileOnly;
  };
  static constexpr Field kFields[] = {
      {list::kCrc1, "af_crc1", false}, {list::kCrc2, "af_crc2", false},
      {list::kCrc3, "af_crc3", false}, {list::kCrc4, "af_crc4", true},
      {list::kCrc5, "af_crc5", true},  {list::kDate, "date", false},
      {list::kTime, "time", false},
  };
  for (const Field& field : kFields) {
    if (field.wholeFileOnly && !wholeFile) continue;
    if (host::le16(stored + field.offset) != host::le16(now + field.offset)) d->add(field.name);
  }
  const size_t first = static_cast<size_t>(std::min<uint64_t>(length, list::kFirstLength));
  if (std::memcmp(stored + list::kFirst, now + list::kFirst, first) != 0) d->add("fb");
}

ListRefusal listable(const std::string& directory, const char* name) {
  const size_t length = std::strlen(name);
  if (directory.find('\n') != std::string::npos || std::strchr(name, '\n') != nullptr) {
    return ListRefusal::kLineFeed;
  }
  if (name[0] == '*') return ListRefusal::kStar;
  if (length == 0 || blank(name[length - 1])) return ListRefusal::kTrailingBlank;
  if (length > list::kLineMax || directory.size() > list::kLineMax) {
    return ListRefusal::kLineTooLong;
  }
  return ListRefusal::kNone;
}

}  // namespace scan
