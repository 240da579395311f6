// The validation record, its trailer and the validation file's key.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/bytes.h"
#include "host/host.h"
#include "sv/validation/crc32.h"
#include "sv/validation/validation.h"

namespace sv {
namespace {

// Offsets inside the encoded record: crc at 0 and recordedSize at 4 (four bytes each), the 32 head
// bytes at 8, the head count at 40, the 32 tail bytes at 41 and the tail count at 73.
constexpr size_t kHeadAt = 8, kHeadCountAt = 40, kTailAt = 41, kTailCountAt = 73;
// The record ends right after the tail count, so kValidationRecord is 74 bytes.
static_assert(kTailCountAt + 1 == kValidationRecord);
// 98 bytes are two 12-byte markers around the 74-byte record.
static_assert(kTrailerSize == 98);

constexpr char kMarker[] = ">>>Vlt?sv<<<";  // the kind in place of the '?'
// The '?' sits at index 6, where putValidationMarker writes '1' or '2'.
constexpr size_t kMarkerKindAt = 6;
static_assert(sizeof kMarker - 1 == kMarkerLength);

// Copies the part of bytes (placed at file offset at) that falls into the
// piece of the file at offset pieceAt.
void overlay(uint8_t* piece, uint64_t pieceAt, size_t pieceLength, const uint8_t* bytes,
             uint64_t at, size_t count) {
  // Copies the overlap of [pieceAt, pieceAt + pieceLength) and [at, at + count); e.g. piece
  // 4096..8192 and tail bytes at 8180 with count 20 give from 8180, to 8192, so 12 bytes go to
  // piece + 4084 from bytes + 0.
  uint64_t from = std::max(pieceAt, at), to = std::min(pieceAt + pieceLength, at + count);
  // Disjoint ranges or a zero count copy nothing.
  if (from < to) std::memcpy(piece + (from - pieceAt), bytes + (from - at), to - from);
}

}  // namespace

void putValidationMarker(char kind, uint8_t* out) {
  std::memcpy(out, kMarker, kMarkerLength);
  out[kMarkerKindAt] = static_cast<uint8_t>(kind);
}

void overlayRecord(const ValidationRecord& record, uint8_t* piece, uint64_t pieceAt,
                   size_t length) {
  overlay(piece, pieceAt, length, record.headBytes, 0, record.headCount);
  // The tail bytes end at recordedSize, so they start at recordedSize - tailCount.
  overlay(piece, pieceAt, length, record.tailBytes, record.recordedSize - record.tailCount,
          record.tailCount);
}

void encodeRecord(const ValidationRecord& record, uint8_t* out) {
  host::putLe32(out, record.crc);
  host::putLe32(out + 4, record.recordedSize);
  // Both 32-byte arrays are written whole, whatever the counts say.
  std::memcpy(out + kHeadAt, record.headBytes, kValidationCopy);
  out[kHeadCountAt] = record.headCount;
  std::memcpy(out + kTailAt, record.tailBytes, kValidationCopy);
  out[kTailCountAt] = record.tailCount;
}

bool decodeRecord(const uint8_t* bytes, size_t length, ValidationRecord* record) {
  // Fields are read in encodeRecord's order; a short buffer is caught only by in.ok() in the final
  // test.
  host::ByteCursor in(host::memoryBytes(bytes, length));
  record->crc = in.u32();
  record->recordedSize = in.u32();
  in.read(record->headBytes, kValidationCopy);
  record->headCount = in.u8();
  in.read(record->tailBytes, kValidationCopy);
  record->tailCount = in.u8();
  static_assert(kHeadAt == 8 && kHeadCountAt == kHeadAt + kValidationCopy &&
                kTailAt == kHeadCountAt + 1 && kTailCountAt == kTailAt + kValidationCopy);
  // The count limits keep overlayRecord's copies inside the 32-byte arrays and keep recordedSize -
  // tailCount from going below zero.
  return in.ok() && record->headCount <= kValidationCopy && record->tailCount <= kValidationCopy &&
         record->headCount <= record->recordedSize && record->tailCount <= record->recordedSize;
}

void encodeTrailer(const ValidationRecord& record, uint8_t* out) {
  putValidationMarker(kMarkerOpens, out);
  encodeRecord(record, out + kMarkerLength);
  putValidationMarker(kMarkerCloses, out + kMarkerLength + kValidationRecord);
}

bool validationKey(const char* path, uint32_t* key) {
  char full[kPathBuffer];
  if (host::fullPath(path, full, sizeof full) != host::kOk) return false;
  // Only a letter followed by a colon counts as a drive; upper-casing it gives "c:\X" and "C:\X"
  // the same key, while the rest of the path keeps its case.
  if (std::isalpha(static_cast<unsigned char>(full[0])) && full[1] == ':') {
    full[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])));
  }
  *key = crc32(full, std::strlen(full));
  return true;
}

}  // namespace sv
