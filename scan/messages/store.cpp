// The message store: the slots, the loader of the message file and the
// fetch by number, with on-demand reading of texts that did not fit into
// the loader's pool.
//
// Damaged files: a record whose number is not a slot is skipped with its
// text when its length is sound.  A negative length, a length above 1023
// or a record cut short by the end of the file ends the loading there: the
// bytes after it cannot be framed, so they are not read as record heads.
// The records before it stay loaded.
#include <cstring>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/host.h"
#include "scan/messages/messages.h"
#include "scan/messages/msgfile_format.h"
#include "scan/messages/texts.h"

namespace scan {
namespace {

// Loaded texts may keep up to this many bytes (each its length plus 2, as
// the store allocates them); every full table fits with room to spare.
constexpr size_t kDefaultPoolBytes = 1u << 20;

struct Slot {
  uint32_t filePosition = 0;  // 0: the text is in memory; else its record, read on demand
  std::string text;           // built-in or loaded text, writable
  bool fetched = false;       // onDemand holds the text read from the file
  std::string onDemand;
};

struct Store {
  std::vector<Slot> slots;
  int count = 0;             // N: the slots up to the first without a text
  std::string onDemandFile;  // kept only when some texts stayed in the file
  size_t poolLimit = kDefaultPoolBytes;
  size_t poolUsed = 0;
};

Store makeStore() {
  Store store;
  store.slots.resize(kMessageSlots);
  for (int i = 0; i < kMessageSlots; ++i) store.slots[i].text = builtinText(i);
  store.count = kMessageSlots;
  return store;
}

Store& store() {
  static Store instance = makeStore();
  return instance;
}

// Takes bytes from the pool; false when memory counts as short.
bool allocate(Store& s, size_t bytes) {
  if (bytes > s.poolLimit - s.poolUsed) return false;
  s.poolUsed += bytes;
  return true;
}

bool readWholeFile(const char* fileName, std::vector<uint8_t>& out) {
  host::FileHandle handle = -1;
  if (host::openFile(fileName, host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    return false;
  }
  uint64_t size = 0;
  bool ok = host::fileSize(handle, &size) == host::kOk && size <= kMaxMessageFileSize;
  size_t got = 0;
  if (ok) {
    out.resize(static_cast<size_t>(size));
    ok =
        host::readFileAt(handle, 0, out.data(), out.size(), &got) == host::kOk && got == out.size();
  }
  host::closeFile(handle);
  return ok;
}

bool contains(const uint8_t* text, size_t size, const char* marker) {
  return std::string(reinterpret_cast<const char*>(text), size).find(marker) != std::string::npos;
}

// Like fgets into a buffer of limit bytes: at most limit - 1 bytes, through
// the first line feed, left in place at line.  Returns the count (0 at the end).
size_t readLine(host::ByteCursor& in, size_t limit, const uint8_t*& line) {
  line = nullptr;
  size_t n = 0;
  while (n + 1 < limit && in.remaining() > 0) {
    const uint8_t* byte = in.span(1);
    if (line == nullptr) line = byte;
    ++n;
    if (*byte == '\n') break;
  }
  return n;
}

int16_t int16(host::ByteCursor& in) {
  return static_cast<int16_t>(in.u16());
}

// 1: a usable file, 0: marked not to be used or no filler end, -1: no message file.
int readPreamble(host::ByteCursor& in) {
  const uint8_t* line = nullptr;
  size_t length = readLine(in, kMessageBufferSize, line);
  while (length > 0 && line[length - 1] <= 32) --length;
  if (contains(line, length, kMessageFileDisabled)) return 0;
  if (!contains(line, length, kMessageFileMarker)) return -1;
  readLine(in, kMessageBufferSize, line);
  for (size_t read = 0; read < kMessageFillerLimit; ++read) {
    uint8_t byte = in.u8();
    if (!in.ok()) return 0;
    if (byte == kMessageFillerEnd) return 1;
  }
  return 0;
}

// The deciphered text of the record at the cursor, whose head was read.
std::string recordText(const uint8_t* enciphered, size_t length) {
  std::string text(reinterpret_cast<const char*>(enciphered), length);
  cipherMessageText(reinterpret_cast<uint8_t*>(text.data()), length);
  return std::string(text.c_str());  // a zero byte ends the text, as in a C string
}

// Reads the records; false when memory ran short for some text.
bool loadRecords(Store& s, host::ByteCursor& in) {
  bool shortage = false;
  for (;;) {
    size_t position = static_cast<size_t>(in.position());
    int16_t number = int16(in);
    int16_t length = int16(in);
    if (!in.ok() || length < 0 || static_cast<size_t>(length) > kMaxMessageText) break;
    const uint8_t* enciphered = in.span(static_cast<size_t>(length));
    if (!in.ok()) break;
    if (number < 0 || number >= s.count) continue;
    Slot& slot = s.slots[number];
    std::string text = recordText(enciphered, static_cast<size_t>(length));
    if (!same_conversions(builtinText(number), text.c_str())) continue;
    if (!allocate(s, text.size() + 2)) {
      slot.filePosition = static_cast<uint32_t>(position);
      shortage = true;
      continue;
    }
    slot.text = std::move(text);
    slot.filePosition = 0;
  }
  return !shortage;
}

// Reads one record's text from the remembered file; false when the file or
// the record is not as the loader left it.
bool readOnDemand(const Store& s, int number, uint32_t position, std::string& out) {
  host::FileHandle handle = -1;
  if (host::openFile(s.onDemandFile.c_str(), host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    return false;
  }
  uint8_t record[kMessageRecordHead + kMaxMessageText];
  size_t got = 0;
  bool ok = host::readFileAt(handle, position, record, sizeof record, &got) == host::kOk;
  host::closeFile(handle);
  host::ByteCursor in(host::memoryBytes(record, ok ? got : 0));
  int16_t storedNumber = int16(in);
  int16_t length = int16(in);
  if (!in.ok() || storedNumber != number || length < 0) return false;
  const uint8_t* enciphered = in.span(static_cast<size_t>(length));
  if (!in.ok()) return false;
  out = recordText(enciphered, static_cast<size_t>(length));
  return same_conversions(builtinText(number), out.c_str());
}

}  // namespace

int load_messages(const char* fileName) {
  Store& s = store();
  if (fileName == nullptr || *fileName == '\0') return -1;
  std::vector<uint8_t> bytes;
  if (!readWholeFile(fileName, bytes)) return -1;
  host::ByteCursor in(host::memoryBytes(bytes.data(), bytes.size()));
  int preamble = readPreamble(in);
  if (preamble <= 0) return preamble;
  if (loadRecords(s, in)) return 0;
  if (!allocate(s, std::strlen(fileName) + 1)) {
    for (Slot& slot : s.slots) slot.filePosition = 0;
    return -1;
  }
  s.onDemandFile = fileName;
  return 0;
}

const char* get_message(int number) {
  Store& s = store();
  if (number < 0 || number >= s.count) return kBadMessageNumber;
  Slot& slot = s.slots[number];
  if (slot.filePosition == 0) return slot.text.c_str();
  if (!slot.fetched) {
    if (!readOnDemand(s, number, slot.filePosition, slot.onDemand)) return slot.text.c_str();
    slot.fetched = true;
  }
  return slot.onDemand.c_str();
}

std::string* message_for_edit(int number) {
  Store& s = store();
  if (number < 0 || number >= s.count) return nullptr;
  Slot& slot = s.slots[number];
  if (slot.filePosition != 0) {
    slot.text = get_message(number);
    slot.filePosition = 0;
  }
  return &slot.text;
}

void set_message_pool_limit(size_t bytes) {
  store().poolLimit = bytes;
}

void reset_messages() {
  store() = makeStore();
}

}  // namespace scan
