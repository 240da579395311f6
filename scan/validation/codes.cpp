// The record's marker, the program header's size fields and DOS stamps.
#include "scan/validation/codes.h"

#include <algorithm>
#include <cstring>

namespace scan {

// Compares the six bytes as the scan buffer holds them, with the bias added, against the biased
// marker itself.
bool is_marker(const uint8_t* biasedBytes) {
  return std::memcmp(biasedBytes, kMarkerBiased, kMarkerSize) == 0;
}

// Takes bytes as a file stores them and removes the bias from each marker byte before comparing,
// returning false at the first mismatch.
bool is_stored_marker(const uint8_t* plainBytes) {
  for (size_t i = 0; i < kMarkerSize; ++i) {
    if (plainBytes[i] != unbiased(kMarkerBiased[i])) return false;
  }
  return true;
}

// The marker, the crc12 bytes, the tag and the crc3 bytes are written with the bias subtracted;
// length, date and time go in plain. Length is cut to 32 bits.
void build_record(const RecordValues& v, bool withExtension, uint8_t* out) {
  for (size_t i = 0; i < kMarkerSize; ++i) out[i] = unbiased(kMarkerBiased[i]);
  put_unbiased_le(out + kRecordCrcOffset, v.crc12, 4);
  if (!withExtension) return;
  uint8_t* e = out + kRecordSize;
  for (size_t i = 0; i < sizeof kTagBiased; ++i) e[ext::kTag + i] = unbiased(kTagBiased[i]);
  host::putLe32(e + ext::kLength, static_cast<uint32_t>(v.length));
  host::putLe16(e + ext::kDate, v.stamps.date);
  host::putLe16(e + ext::kTime, v.stamps.time);
  put_unbiased_le(e + ext::kCrc3, v.crc3, 2);
  e[ext::kFirstBlockLength] = kFirstBlock;
  std::memcpy(e + ext::kFirstBlockBytes, v.first, kFirstBlock);
}

// The bytes are copied into a zeroed full-size header, so readExeHeader reads zeros for any field
// past count.
int64_t exe_image_size(const uint8_t* bytes, size_t count) {
  if (count < kHeaderBytes) return -1;
  // Only the first fields matter; the rest of the header may be missing.
  uint8_t header[host::exe::kHeaderSize] = {};
  std::memcpy(header, bytes, std::min(count, sizeof header));
  host::ByteView view(host::memoryBytes(header, sizeof header));
  host::ExeHeader h;
  if (!host::readExeHeader(view, 0, &h) || !host::isExeSignature(header[0], header[1])) return -1;
  // For example, pageCount 3 and lastPageBytes 100 give 3 * 512 + 100 - 512 = 1124 bytes.
  int64_t size = int64_t{h.pageCount} * int64_t{host::exe::kPageSize} + h.lastPageBytes;
  return h.lastPageBytes != 0 ? size - int64_t{host::exe::kPageSize} : size;
}

bool set_image_size(uint8_t* bytes, uint64_t size) {
  // Undoes exe_image_size: 1124 gives 3 pages and 100 last-page bytes; 1024 gives 2 pages and 0,
  // which reads back as 1024.
  const uint64_t pages = (size + host::exe::kPageSize - 1) / host::exe::kPageSize;
  if (pages > UINT16_MAX) return false;
  host::putLe16(bytes + host::exe::kLastPageBytes, static_cast<uint16_t>(size & 511));
  host::putLe16(bytes + host::exe::kPageCount, static_cast<uint16_t>(pages));
  return true;
}

FileStamps pack_stamps(const host::FileTime& t) {
  FileStamps s;
  // Years before 1980 become 0; month, day, hour, minute and second are masked to their field
  // widths.
  const int year = t.year >= 1980 ? t.year - 1980 : 0;
  s.date = static_cast<uint16_t>(year << 9 | (t.month & 0x0F) << 5 | (t.day & 0x1F));
  // Seconds are kept in two-second steps, so 59 is stored as 29.
  s.time = static_cast<uint16_t>((t.hour & 0x1F) << 11 | (t.minute & 0x3F) << 5 |
                                 ((t.second / 2) & 0x1F));
  return s;
}

}  // namespace scan
