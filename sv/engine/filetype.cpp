// File type recognition from a file's first bytes: packer and archive
// marks, and data files (documents, pictures, archives, plain text) that
// are no programs and are not scanned.

#include "sv/engine/filetype.h"

#include <cstring>
#include <iterator>

#include "host/bytes.h"
#include "sv/core/job.h"

namespace sv {
namespace {

// A mark: bytes at an offset of the file, compared exactly or without
// regard to the case of letters.
struct Mark {
  uint32_t flag;
  uint8_t offset;
  bool ignoreCase;
  uint8_t length;
  const char* bytes;
};

constexpr Mark kMarks[] = {
    {kRunPkliteMark, 30, true, 6, "PKLITE"},
    {kRunPkliteMark, 46, true, 6, "PKlite"},
    {kRunPkliteMark, 38, true, 6, "PK Cop"},
    {kRunLzexeMark, 28, true, 4, "LZ09"},
    {kRunLzexeMark, 28, true, 4, "LZ91"},
    {kRunPackerCodeMark, 17, false, 8, "\xFD\xF3\xA5\xFC\x8B\xF7\xBF\x00"},
    {kRunPackerCodeMark, 32, false, 8, "\xFC\x06\x1E\x0E\x8C\xC8\x01\x06"},
    {kRunZipArchive, 0, false, 4, "PK\x03\x04"},
    {kRunArcArchive, 0, false, 2, "\x1A\x08"},
    {kRunArcArchive, 0, false, 2, "\x1A\x09"},
};

uint8_t upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

bool markAt(const uint8_t* data, const Mark& mark) {
  for (int i = 0; i < mark.length; ++i) {
    uint8_t have = data[mark.offset + i];
    uint8_t want = static_cast<uint8_t>(mark.bytes[i]);
    if (mark.ignoreCase) {
      have = upper(have);
      want = upper(want);
    }
    if (have != want) return false;
  }
  return true;
}

// Data-file signatures on the first bytes (words little-endian).
struct DataSignature {
  uint8_t length;
  const char* bytes;
};

constexpr DataSignature kDataSignatures[] = {
    {4, "\xF0\x0D\x00\x00"},
    {1, "\x80"},
    {4, "PK\x03\x04"},  // ZIP archive
    {4, "\x50\x5D\x43\x43"},
    {4, "\xFF\x57\x50\x43"},  // WordPerfect document
    {2, "BM"},                // bitmap
    {2, "BA"},                // bitmap array
    {4, "\xD7\xCD\xC6\x9A"},  // placeable metafile
    {2, "\x00\x00"},
    {2, "\x01\x00"},
    {3, "CIN"},
};

constexpr size_t kHeadBytes = 8;  // bytes the signatures look at
constexpr size_t kTextTestBytes = 102;

bool hasDataSignature(const uint8_t* head) {
  for (const DataSignature& sig : kDataSignatures) {
    if (std::memcmp(head, sig.bytes, sig.length) == 0) return true;
  }
  // Word-processor document.
  const uint16_t word0 = host::le16(head);
  if ((word0 == 0xBE31 || host::le32(head) == 0x0000BE32) && host::le16(head + 4) == 0xAB00)
    return true;
  return head[0] == 'P' && head[1] == '<' && host::le16(head + 2) < 0x0400;
}

bool isPlainText(const uint8_t* data, size_t length) {
  const size_t n = length < kTextTestBytes ? length : kTextTestBytes;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    const bool control = c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D;
    if (c >= 0x80 || (c < 0x20 && !control)) return false;
  }
  return true;
}

}  // namespace

void markPackedFile(ScanJob& job, const uint8_t* data) {
  for (const Mark& mark : kMarks) {
    if (markAt(data, mark)) job.runFlags |= mark.flag;
  }
}

bool isDataFile(const ScanJob& job, const uint8_t* data, size_t length) {
  // The signatures see the first bytes zero-padded, as in a loaded window.
  uint8_t head[kHeadBytes] = {};
  std::memcpy(head, data, length < kHeadBytes ? length : kHeadBytes);
  if (hasDataSignature(head)) return true;
  if (job.optionFlags & kOptStd) return false;
  return isPlainText(data, length);
}

}  // namespace sv
