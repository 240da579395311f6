// File records, time stamps and text lines for the scan work.
#include "sv/work/records.h"

#include <cstdio>
#include <cstring>

namespace sv {

host::FileTime toFileTime(const RecordStamp& stamp) {
  host::FileTime time;
  if (stamp.day == 0 && stamp.month == 0) return time;  // year 0: left as it is
  time.year = static_cast<uint16_t>(stamp.year + 1900);
  time.month = stamp.month;
  time.day = stamp.day;
  time.hour = stamp.hour;
  time.minute = stamp.minute;
  time.second = static_cast<uint8_t>(stamp.twoSeconds * 2);
  return time;
}

bool recordFromEntry(const char* directory, const host::FindData& entry, FileRecord& file) {
  file = FileRecord{};
  file.attributes = entry.attributes;
  setRecordSize(file, entry.size);
  // The search already carries all three stamps of the entry.
  file.lastWrite = toRecordStamp(entry.lastWrite);
  file.lastAccess = toRecordStamp(entry.lastAccess);
  file.created = toRecordStamp(entry.created);
  // The exact mode and times as found, before the scan reads the file.
  file.exact = entry.exact;
  file.found = entry.found;
  size_t dirLength = std::strlen(directory);
  size_t nameLength = strnlen(entry.name, sizeof entry.name);
  if (dirLength + nameLength < sizeof file.path) {
    std::memcpy(file.path, directory, dirLength);
    std::memcpy(file.path + dirLength, entry.name, nameLength);
    file.path[dirLength + nameLength] = '\0';
    return true;
  }
  // Too long for the record: keep the head of the directory and the name.
  constexpr size_t kHead = 200;
  size_t head = dirLength < kHead ? dirLength : kHead;
  size_t tail = nameLength < 250 ? nameLength : 250;
  std::snprintf(file.path, sizeof file.path, "%.*s...\\%.*s", static_cast<int>(head), directory,
                static_cast<int>(tail), entry.name + (nameLength - tail));
  return false;
}

int openTextLines(TextLineReader& reader, const char* dosPath) {
  closeTextLines(reader);
  int result = host::openFile(dosPath, host::Access::kRead, host::Share::kDenyWrite,
                              host::Create::kOpenExisting, &reader.handle);
  host::ByteSource source;
  if (result == host::kOk) host::wholeFile(reader.handle, &source);
  reader.cursor = host::ByteCursor(source, reader.buffer, sizeof reader.buffer);
  return result;
}

// A read error ends the file like its end.
size_t readTextLine(TextLineReader& reader, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  host::ByteCursor& c = reader.cursor;
  size_t n = 0;
  while (n + 1 < outSize && c.more()) {
    uint8_t b = c.u8();
    if (b == '\r' && c.more()) {
      // "\r\n" reads as "\n": the next byte is looked at and put back otherwise.
      uint64_t at = c.position();
      b = c.u8();
      if (b != '\n') {
        b = '\r';
        c.seek(at);
      }
    }
    out[n++] = static_cast<char>(b);
    if (b == '\n') break;
  }
  out[n] = '\0';
  return n;
}

void closeTextLines(TextLineReader& reader) {
  if (reader.handle >= 0) host::closeFile(reader.handle);
  reader.handle = -1;
}

}  // namespace sv
