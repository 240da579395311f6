// Reading a validation list: the header, the lines and the data after
// them, every length and check verified before the scan starts.
#include <cstring>
#include <string>

#include "scan/validation/list_file.h"

namespace scan {
namespace {

// Builds a kDamaged status that carries the list::damage code; its file field stays empty for
// load_list's caller to fill.
ListStatus damaged(int code) {
  ListStatus s;
  s.result = ListResult::kDamaged;
  s.damage = code;
  return s;
}

ListStatus status_of(ListResult result) {
  ListStatus s;
  s.result = result;
  return s;
}

// The directory for a directory line; lines of one path share it.
size_t directory_for(ListIndex* index, std::string line) {
  // list_directory_path makes "C:\DIR" and "C:\DIR\" one key, so every line naming that directory
  // appends to the same ListDirectory.
  std::string path = list_directory_path(std::move(line));
  auto found = index->byPath.find(path);
  if (found != index->byPath.end()) return found->second;
  index->directories.push_back({path, {}, false});
  index->byPath.emplace(std::move(path), index->directories.size() - 1);
  return index->directories.size() - 1;
}

// An area entry after its name line: length, data and check.
ListStatus read_area(host::ByteCursor& in, ListIndex* index, ListEntry* entry) {
  const uint32_t length = in.u32();
  if (!in.ok()) return damaged(list::damage::kAreaLength);
  // Both tests run before areaData grows. A length beyond the bytes left cannot make the buffer
  // grow, and at + length always fits the uint32 fields areaAt and areaLength.
  if (length > in.remaining() || index->areaData.size() > UINT32_MAX - length) {
    return damaged(list::damage::kAreaData);
  }
  const size_t at = index->areaData.size();
  index->areaData.resize(at + length);
  // A failed data read skips reading the check, and the in.ok() test below reports it as
  // kAreaData.
  const uint16_t check = in.read(index->areaData.data() + at, length) ? in.u16() : 0;
  if (!in.ok()) return damaged(list::damage::kAreaData);
  if (checksum16(kChecksumT1, list::kCheckStart, index->areaData.data() + at, length) != check) {
    return damaged(list::damage::kAreaCheck);
  }
  // The entry is marked as an area only after length, data and check all pass.
  entry->area = true;
  entry->areaAt = static_cast<uint32_t>(at);
  entry->areaLength = length;
  return {};
}

ListStatus read_record(host::ByteCursor& in, ListEntry* entry) {
  if (!in.read(entry->record.data(), list::kRecordSize)) return damaged(list::damage::kRecord);
  const uint8_t* r = entry->record.data();
  // Bytes 46..47 must equal T1 from kCheckStart over bytes 0..45. One bad record rejects the whole
  // list, not just that entry.
  if (checksum16(kChecksumT1, list::kCheckStart, r, list::kCheck) != host::le16(r + list::kCheck)) {
    return damaged(list::damage::kRecordCheck);
  }
  return {};
}

ListStatus read_header(host::ByteCursor& in) {
  uint8_t header[sizeof list::kHeader];
  if (!in.read(header, sizeof header)) {
    // A short read means damage only when the source is shorter than the header; otherwise the
    // read itself failed.
    return in.size() < sizeof header ? damaged(list::damage::kShortHeader)
                                     : status_of(ListResult::kReadError);
  }
  if (std::memcmp(header, list::kHeader, sizeof header) == 0) return {};
  // A header that differs but starts with '1' is the older form and is too old rather than
  // damaged.
  if (header[0] == list::kOldHeaderFirst) return status_of(ListResult::kTooOld);
  return damaged(list::damage::kBadHeader);
}

// One line's entry or directory; *directory is the current one.
ListStatus take_line(host::ByteCursor& in, std::string text, ListIndex* index, size_t* directory) {
  // A ':' in the second character marks a directory line. text is never empty here, because
  // load_list skips empty lines.
  if (text.size() >= 2 && text[1] == ':') {
    *directory = directory_for(index, std::move(text));
    return {};
  }
  ListEntry entry;
  ListStatus s = text[0] == ':' ? read_area(in, index, &entry) : read_record(in, &entry);
  // The record or area is read even with no directory yet, so the cursor passes over its data
  // before the entry is dropped.
  if (!s.ok() || *directory == SIZE_MAX) return s;
  entry.name = std::move(text);
  index->directories[*directory].entries.push_back(std::move(entry));
  return {};
}

}  // namespace

ListStatus load_list(const host::ByteSource& source, ListIndex* index) {
  *index = ListIndex{};
  // An empty source is an empty list: the index stays cleared and no header is needed.
  if (source.size == 0) return {};
  uint8_t buffer[65536];
  host::ByteCursor in(source, buffer, sizeof buffer);
  ListStatus s = read_header(in);
  if (!s.ok()) return s;
  host::LineRules rules;
  rules.limit = list::kLineMax;
  // A 0x1A byte must not end the lines; only the end of the source does.
  rules.ctrlZEnds = false;
  rules.keepCarriageReturn = true;  // the list is binary: a CR belongs to its line
  host::LineReader lines(in, rules);
  uint8_t line[list::kLineMax];
  size_t directory = SIZE_MAX;
  for (;;) {
    size_t length = 0;
    // take_line reads each record or area from the same cursor, so the next line starts after that
    // data.
    const host::LineResult r = lines.next(line, &length);
    if (r == host::LineResult::kEnd) return {};
    if (r == host::LineResult::kFailed) return status_of(ListResult::kReadError);
    if (r == host::LineResult::kTooLong) {
      s = status_of(ListResult::kLineTooLong);
      s.line = lines.lineNumber();
      return s;
    }
    while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t')) --length;
    // A '*' line has no data after it, so a name starting with '*' could not be read back.
    if (length == 0 || line[0] == '*') continue;
    s = take_line(in, std::string(reinterpret_cast<const char*>(line), length), index, &directory);
    if (!s.ok()) return s;
  }
}

}  // namespace scan
