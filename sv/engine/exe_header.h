// The DOS program header ("MZ", or "ZM" as early linkers wrote it): the
// fields the scanner reads, by their offsets.  Every field is a
// little-endian word.
#pragma once

#include <cstdint>

namespace sv::exe {

inline constexpr int kHeaderParagraphs = 0x08;  // header size in 16-byte paragraphs
inline constexpr int kInitialSs = 0x0E;         // stack segment, relative to the load segment
inline constexpr int kInitialIp = 0x14;
inline constexpr int kInitialCs = 0x16;        // code segment, relative to the load segment
inline constexpr int kHeaderFieldsEnd = 0x18;  // the fields above lie before this offset

// Whether a file's first two bytes mark a DOS program header.
constexpr bool isExeHeader(const uint8_t* head) {
  return (head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M');
}

}  // namespace sv::exe
