// The check record at the end of a program file, by each program's rule.
#include "host/check_record.h"

#include <cstring>

namespace host {
namespace {

// The check value of the first `covered` bytes of file.
bool checkValueOf(const CheckRule& rule, const ByteSource& file, uint64_t covered,
                  uint8_t* buffer, size_t bufferSize, uint32_t* value) {
  if (covered > UINT32_MAX || covered > file.size || bufferSize == 0) return false;
  ByteCursor in(ByteSource{file.memory, file.file, covered});
  uint32_t r = rule.start;
  while (in.more()) {
    size_t piece = in.remaining() < bufferSize ? static_cast<size_t>(in.remaining()) : bufferSize;
    if (!in.read(buffer, piece)) return false;
    r = rule.update(r, buffer, piece);
  }
  *value = r & rule.kept;
  return true;
}

}  // namespace

bool checkRecordOf(const CheckRule& rule, const ByteSource& file, uint64_t covered,
                   uint8_t* buffer, size_t bufferSize, uint8_t* record) {
  uint32_t value = 0;
  if (!checkValueOf(rule, file, covered, buffer, bufferSize, &value)) return false;
  std::memcpy(record, rule.magic, kCheckMagicSize);
  putLe32(record + kCheckMagicSize, static_cast<uint32_t>(covered));
  putLe32(record + kCheckMagicSize + 4, value);
  return true;
}

bool endsWithCheckRecord(const CheckRule& rule, const ByteSource& file, uint8_t* buffer,
                         size_t bufferSize) {
  if (file.size < kCheckRecordSize) return false;
  const uint64_t covered = file.size - kCheckRecordSize;
  ByteCursor tail(file);
  tail.seek(covered);
  uint8_t magic[kCheckMagicSize];
  tail.read(magic, sizeof magic);
  const uint32_t length = tail.u32();
  const uint32_t stored = tail.u32();
  uint32_t value = 0;
  // The magic and the length first: a file without its record is not read whole.
  return tail.ok() && std::memcmp(magic, rule.magic, sizeof magic) == 0 && length == covered &&
         checkValueOf(rule, file, covered, buffer, bufferSize, &value) && value == stored;
}

}  // namespace host
