// The validation codes scan keeps inside program files: the three 16-bit
// checksums, the record appended to a program and its recovery extension,
// and the program header's size fields that adding a record adjusts.
//
// Every constant here is fixed forever: programs validated by one run are
// checked, restored and cleaned by later runs and later builds, and the
// validation list file stores checksums made with the same tables and start
// values.  Changing any of them makes every stored code read as modified.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/dos_formats.h"
#include "host/host.h"
#include "scan/control/checksum.h"
#include "scan/signatures/signature_format.h"

namespace scan {

// ------------------------------------------------------------ stamps
// A last-write stamp as DOS packs it (local time, as the host reports it).
struct FileStamps {
  uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
  uint16_t time = 0;  // hour << 11 | minute << 5 | second / 2
  bool operator==(const FileStamps&) const = default;
};
FileStamps pack_stamps(const host::FileTime& time);

// ------------------------------------------------------------ checksums
// T1 (x^16 + x^15 + x^2 + 1) is the program's first checksum, shared with
// the saved options and the self-check.  T2 is x^16 + x^12 + x^5 + 1, T3
// x^16 + x^13 + x^12 + x^11 + x^10 + x^8 + x^6 + x^5 + x^2 + 1.
inline constexpr ChecksumTable kChecksumT2 = build_checksum_table({16, 12, 5, 0});
inline constexpr ChecksumTable kChecksumT3 =
    build_checksum_table({16, 13, 12, 11, 10, 8, 6, 5, 2, 0});
static_assert(kChecksumT2[1] == 0x1189 && kChecksumT2[255] == 0x0F78, "second checksum table");
static_assert(kChecksumT3[1] == 0x365E && kChecksumT3[255] == 0x1235, "third checksum table");

// Start values of a program's running checksums (crc1 and crc2 make crc12).
inline constexpr uint16_t kStartCrc1 = 0x5643;
inline constexpr uint16_t kStartCrc2 = 0x4C54;
inline constexpr uint16_t kStartCrc3 = 0x5241;

// One checksum over a run of bytes, as 16 bits.
inline uint16_t checksum16(const ChecksumTable& table, uint16_t start, const uint8_t* bytes,
                           size_t count) {
  return static_cast<uint16_t>(checksum_update(table, start, bytes, count));
}

// The same over plain bytes, each taken with the bias added (as a scan
// buffer holds them).
inline uint16_t checksum16_biased(const ChecksumTable& table, uint16_t start, const uint8_t* plain,
                                  size_t count) {
  uint32_t r = start;
  for (size_t i = 0; i < count; ++i) {
    r = table[(r ^ static_cast<uint8_t>(plain[i] + kPatternBias)) & 0xFF] ^ (r >> 8);
  }
  return static_cast<uint16_t>(r);
}

// ------------------------------------------------------------ the record
// The 6-byte marker that starts a record, held only biased (plain + the
// pattern bias), so the program file itself never carries it and a scan of
// the program finds no record in it.  Files hold it with the bias removed.
inline constexpr uint8_t kMarkerBiased[6] = {0x2A, 0x93, 0x80, 0x8F, 0x80, 0x3B};
inline constexpr size_t kMarkerSize = sizeof kMarkerBiased;

// Record: the marker, then crc12 (crc1 * 65536 + crc2) little-endian, each
// byte stored with the bias subtracted (so it reads as crc12 biased).
inline constexpr size_t kRecordSize = 10;
inline constexpr size_t kRecordCrcOffset = 6;

// Recovery extension, directly after the record (written by /AG).  The tag
// and crc3 are stored like the record's crc (biased they read as "2:B" and
// as crc3); the other fields hold their plain values.
inline constexpr size_t kExtensionSize = 42;
inline constexpr size_t kRecordAndExtension = kRecordSize + kExtensionSize;  // 52
inline constexpr uint8_t kTagBiased[3] = {'2', ':', 'B'};
namespace ext {
inline constexpr size_t kTag = 0;          // 3 bytes
inline constexpr size_t kLength = 3;       // 4: file length before validation
inline constexpr size_t kDate = 7;         // 2: last-write date then
inline constexpr size_t kTime = 9;         // 2: last-write time then
inline constexpr size_t kCrc3 = 11;        // 2
inline constexpr size_t kFirstBlockLength = 13;  // 1: always kFirstBlock
inline constexpr size_t kFirstBlockBytes = 14;   // kFirstBlock bytes
}  // namespace ext
// The first bytes of a program kept in the extension (after the header
// update, zero-filled when the file is shorter).
inline constexpr size_t kFirstBlock = 28;
static_assert(ext::kFirstBlockBytes + kFirstBlock == kExtensionSize, "extension layout");

constexpr uint8_t biased(uint8_t plain) {
  return static_cast<uint8_t>(plain + kPatternBias);
}
constexpr uint8_t unbiased(uint8_t held) {
  return static_cast<uint8_t>(held - kPatternBias);
}
// A number stored byte by byte with the bias subtracted, read from biased
// bytes (where it reads as itself) or written as the file holds it.
inline void put_unbiased_le(uint8_t* out, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = unbiased(static_cast<uint8_t>(value >> (8 * i)));
}

// Whether 6 bytes are the marker: biased bytes, or as a file holds them.
bool is_marker(const uint8_t* biasedBytes);
bool is_stored_marker(const uint8_t* plainBytes);

// The record (and with recovery data the extension) as a file holds it,
// for a file of length bytes before it whose first bytes (after the header
// update, zero-filled) are first.  out holds kRecordAndExtension bytes.
struct RecordValues {
  uint32_t crc12 = 0;
  uint16_t crc3 = 0;
  uint64_t length = 0;
  FileStamps stamps;
  const uint8_t* first = nullptr;  // kFirstBlock bytes
};
void build_record(const RecordValues& values, bool withExtension, uint8_t* out);

// ------------------------------------------------------------ the header
// The first bytes whose size fields a record's addition adjusts.
inline constexpr size_t kHeaderBytes = 6;

// The image size the header states: pages * 512 + last-page bytes, minus a
// page when the last-page count is not 0; -1 when the bytes do not start
// with "MZ" or "ZM" (or fewer than kHeaderBytes are given).
int64_t exe_image_size(const uint8_t* bytes, size_t count);
// Writes the size fields of an image of size bytes (last-page bytes = size
// AND 511, pages = (size + 511) / 512); false, with bytes untouched, when
// the page count would not fit its 16 bits.
bool set_image_size(uint8_t* bytes, uint64_t size);

}  // namespace scan
