// The numbered message store: the built-in table, the lookup by halving and
// the loader of the external message file.
#include <algorithm>
#include <cstring>

#include "host/bytes.h"
#include "host/host.h"
#include "sv/core/arena.h"
#include "sv/messages/format.h"
#include "sv/messages/messages.h"
#include "sv/messages/msgformat.h"
#include "sv/messages/texts.h"

namespace sv {
namespace {

struct MessageEntry {
  uint16_t number;
  uint32_t fileOffset;  // 0: text in memory; else the record that could not be kept
  const char* text;
};

struct MessageTable {
  MessageEntry entries[kMessageCount + 1];  // ends with an entry without text
  int count = 0;
  uint32_t budget = 0;  // running budget of the 1000-byte text pools
};

MessageTable makeTable() {
  MessageTable table{};
  for (size_t i = 0; i < kMessageCount; ++i) {
    table.entries[i] = {kBuiltinMessages[i].number, 0, kBuiltinMessages[i].text};
  }
  table.entries[kMessageCount] = {0, 0, nullptr};
  return table;
}

MessageTable& table() {
  static MessageTable instance = makeTable();
  return instance;
}

int countEntries(const MessageTable& t) {
  int count = 0;
  while (t.entries[count].text != nullptr) ++count;
  return count;
}

// Like fgets: up to limit - 1 bytes, through the first new line.
bool readLine(host::ByteCursor& reader, char* out, size_t limit) {
  size_t used = 0;
  while (used + 1 < limit && reader.more()) {
    uint8_t c = reader.u8();
    out[used++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  out[used] = '\0';
  return used > 0;
}

void trimTrailing(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && static_cast<unsigned char>(text[length - 1]) <= 32) text[--length] = '\0';
}

// Reads one record; false at the end of the file or when the record runs
// past it.  A text longer than kMaxMessageText is cut there.
bool readRecord(host::ByteCursor& reader, char* text, uint16_t* number) {
  static_assert(kMessageRecordHead == 4);  // number and length words
  *number = reader.u16();
  size_t length = reader.u16();
  size_t keep = std::min(length, kMaxMessageText);
  if (!reader.read(text, keep) || !reader.skip(length - keep)) return false;
  scrambleMessageText(reinterpret_cast<uint8_t*>(text), keep);
  text[keep] = '\0';
  return true;
}

void storeText(MessageTable& t, MessageEntry& entry, uint32_t recordAt, const char* text) {
  // A translation that would read its arguments differently is not used.
  if (!sameConversions(entry.text, text)) return;
  entry.fileOffset = recordAt;
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(arenaAlloc(size, &t.budget));
  if (copy == nullptr) return;
  std::memcpy(copy, text, size);
  entry.text = copy;
  entry.fileOffset = 0;
}

int readMessageFile(ScanJob& job, host::ByteCursor& reader) {
  MessageTable& t = table();
  char* line = job.textBuffer;
  static_assert(kTextBufferSize >= kMessageLineLimit);
  if (!readLine(reader, line, kMessageLineLimit)) return -1;
  trimTrailing(line);
  if (std::strstr(line, kMessageFileDisabled) != nullptr) return 0;
  if (std::strstr(line, kMessageFileMarker) == nullptr) return -1;
  readLine(reader, line, kMessageLineLimit);
  size_t filler = 0;
  bool fillerEnded = false;
  while (filler < kMessageFillerLimit && !fillerEnded && reader.more()) {
    ++filler;
    fillerEnded = reader.u8() == kMessageFillerEnd;
  }
  static_assert(kMessageVersionOffset + 2 <= kMessageHeaderSize);
  const uint8_t* header = reader.span(kMessageHeaderSize);
  if (header == nullptr || host::le16(header + kMessageVersionOffset) != kMessageVersion) return -1;
  if (!fillerEnded) return 0;
  for (;;) {
    auto recordAt = static_cast<uint32_t>(reader.position());
    uint16_t number = 0;
    if (!readRecord(reader, line, &number)) break;
    int index = messageIndex(number);
    if (index >= 0) storeText(t, t.entries[index], recordAt, line);
  }
  return 0;
}

}  // namespace

int loadMessageFile(ScanJob& job) {
  MessageTable& t = table();
  t.count = countEntries(t);
  if (job.messageFilePath == nullptr || job.messageFilePath[0] == '\0') return -1;
  host::FileHandle handle = -1;
  if (host::openFile(job.messageFilePath, host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    return -1;
  }
  uint8_t buffer[4096];
  host::ByteSource source;
  int result = -1;
  if (host::wholeFile(handle, &source) == host::kOk) {
    host::ByteCursor reader(source, buffer, sizeof buffer);
    result = readMessageFile(job, reader);
  }
  host::closeFile(handle);
  return result;
}

int messageIndex(uint16_t number) {
  MessageTable& t = table();
  if (t.count == 0) t.count = countEntries(t);
  int low = 0;
  int high = t.count;
  while (low < high) {
    int middle = (low + high) / 2;
    uint16_t found = t.entries[middle].number;
    if (found == number) return middle;
    if (found > number) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return -1;
}

const char* messageText(uint16_t number) {
  int index = messageIndex(number);
  if (index < 0) return nullptr;
  const MessageEntry& entry = table().entries[index];
  return entry.fileOffset == 0 ? entry.text : nullptr;
}

void resetMessageTexts() {
  MessageTable& t = table();
  uint32_t budget = t.budget;
  t = makeTable();
  t.budget = budget;
  t.count = countEntries(t);
}

}  // namespace sv
