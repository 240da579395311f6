// The program file's check record: written by tools/selfcheck, verified by
// sv at start-up, computed the same way by both.
#include "sv/validation/program_check.h"

#include <cstring>

#include "sv/validation/crc32.h"

namespace sv {
namespace {

constexpr uint8_t kCheckMagic[8] = {'V', 'L', 'T', 'C', 'H', 'E', 'C', 'K'};

}  // namespace

void writeCheckRecord(const CheckRecord& record, uint8_t* out) {
  std::memcpy(out, kCheckMagic, sizeof kCheckMagic);
  host::putLe32(out + 8, record.coveredLength);
  host::putLe32(out + 12, record.crc);
}

bool checkRecordOf(const host::ByteSource& file, uint64_t covered, uint8_t* buffer,
                   size_t bufferSize, CheckRecord* record) {
  if (covered > UINT32_MAX || covered > file.size || bufferSize == 0) return false;
  host::ByteCursor in(host::ByteSource{file.memory, file.file, covered});
  uint32_t crc = kCrcStart;
  while (in.more()) {
    size_t piece = in.remaining() < bufferSize ? static_cast<size_t>(in.remaining()) : bufferSize;
    if (!in.read(buffer, piece)) return false;
    crc = crc32Update(crc, buffer, piece);
  }
  *record = CheckRecord{static_cast<uint32_t>(covered), crc};
  return true;
}

bool endsWithCheckRecord(const host::ByteSource& file, uint8_t* buffer, size_t bufferSize) {
  if (file.size < kCheckRecordSize) return false;
  const uint64_t covered = file.size - kCheckRecordSize;
  host::ByteCursor tail(file);
  uint8_t stored[kCheckRecordSize];
  CheckRecord record;
  uint8_t expected[kCheckRecordSize];
  // The magic and the length first: a file without its record is not read whole.
  if (!tail.seek(covered) || !tail.read(stored, sizeof stored) ||
      std::memcmp(stored, kCheckMagic, sizeof kCheckMagic) != 0 ||
      host::le32(stored + sizeof kCheckMagic) != covered ||
      !checkRecordOf(file, covered, buffer, bufferSize, &record)) {
    return false;
  }
  writeCheckRecord(record, expected);
  return std::memcmp(stored, expected, sizeof expected) == 0;
}

}  // namespace sv
