// Layout of the external message file (veltra.msg), shared by the loader and
// the msgfile tool:
//   line 1   text containing kMessageFileMarker ("#" + marker: do not use)
//   line 2   free text (a title), not interpreted
//   filler   any bytes up to and including the first byte 26
//   header   52 bytes; 16-bit version at offset 48 (must be 2)
//   records  number (16-bit), length L (16-bit), L scrambled text bytes
// Numbers are little-endian.  Text byte i is xor-ed with kMessageKey[i % 8].
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv {

inline constexpr const char* kMessageFileMarker = "Dynamic Message System. 2.0 QR92";
inline constexpr const char* kMessageFileDisabled = "#Dynamic Message System. 2.0 QR92";
inline constexpr size_t kMessageLineLimit = 512;    // a text line is read into 512 bytes
inline constexpr size_t kMessageFillerLimit = 512;  // bytes examined for the byte 26
inline constexpr uint8_t kMessageFillerEnd = 26;
inline constexpr size_t kMessageHeaderSize = 52;
inline constexpr size_t kMessageVersionOffset = 48;
inline constexpr uint16_t kMessageVersion = 2;
inline constexpr size_t kMessageRecordHead = 4;
inline constexpr uint8_t kMessageKey[8] = {0x5A, 0xC3, 0x17, 0x8E, 0x29, 0xF0, 0x64, 0xB1};

// Scrambles or unscrambles (the same operation) size bytes in place.
inline void scrambleMessageText(uint8_t* text, size_t size) {
  for (size_t i = 0; i < size; ++i) text[i] ^= kMessageKey[i % sizeof(kMessageKey)];
}

}  // namespace sv
