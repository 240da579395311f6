// Layout of scan's message file (VELTRA.MSG), shared by the loader and the
// msgfile tool:
//   line 1   text ending with a line feed that contains kMessageFileMarker
//            and not kMessageFileDisabled (the marker of a message source)
//   line 2   free text, ignored
//   filler   any bytes up to and including the first byte 0x1A
//   records  number (16-bit), length L (16-bit), L enciphered text bytes
// Numbers are signed 16-bit little-endian.  Text byte i of every record is
// xor-ed with kMessageKey[i % 8].
#pragma once

#include <cstddef>
#include <cstdint>

namespace scan {

inline constexpr const char* kMessageFileMarker = "Dynamic Message System. 1.00 QR92";
inline constexpr const char* kMessageFileDisabled = "#Dynamic Message System. 1.00 QR92";
inline constexpr const char* kMessageFileName = "VELTRA.MSG";
// The text buffer the loader reads lines and records into.
inline constexpr size_t kMessageBufferSize = 1024;
// A record's text, and line 1, are at most one buffer less its terminator.
inline constexpr size_t kMaxMessageText = kMessageBufferSize - 1;
// The filler with its closing byte is at most this long.
inline constexpr size_t kMessageFillerLimit = 1024;
inline constexpr uint8_t kMessageFillerEnd = 0x1A;
inline constexpr size_t kMessageRecordHead = 4;
// Bigger files are not message files: 724 texts of at most 1023 bytes with
// their heads fill well under 1 MiB.
inline constexpr size_t kMaxMessageFileSize = 16u << 20;
inline constexpr uint8_t kMessageKey[8] = {0x3C, 0x91, 0x5E, 0xA7, 0x12, 0xD8, 0x6B, 0xF4};

// Enciphers or deciphers (the same operation) size bytes in place.
inline void cipherMessageText(uint8_t* text, size_t size) {
  for (size_t i = 0; i < size; ++i) text[i] ^= kMessageKey[i % sizeof(kMessageKey)];
}

}  // namespace scan
