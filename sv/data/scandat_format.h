// The on-disk layout of scan.dat, names.dat and clean.dat entries, shared by
// the loader and the svdata tool that writes and dumps data sets.
//
// scan.dat is a sequence of blocks.  All numbers are little-endian.
//   "QRsearch." + 4 free bytes, free text up to and including a byte 26,
//   CRC-32 of everything after this field to the end of the file (checked on
//   the first block only), type u16, creation time u32, major u16, minor u16,
//   record count u16, size estimate u32, key length u16; then records until a
//   record length of 0 (another block follows) or the end of the file.
// Record: length u16, the bytes (scrambled in file and skeleton blocks),
//   id u16, extra length u16 + extra bytes; types 0-2 then carry a
//   sub-pattern count u16 and per sub-pattern: length u8, bytes, gap u8,
//   a u32 that is not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sv::scandat {

inline constexpr char kMagic[] = "QRsearch.";
inline constexpr size_t kMagicLength = 9;
inline constexpr size_t kLeadLength = 13;  // magic + 4 bytes nobody reads
inline constexpr uint8_t kTextEnd = 26;    // ends the free text of a block header
inline constexpr size_t kFixedHeaderLength = 2 + 4 + 2 + 2 + 2 + 4 + 2;  // type .. key length

enum BlockType : uint16_t {
  kFileBlock = 0,      // file signatures
  kSkeletonBlock = 1,  // skeleton signatures
  kExtraBlock = 2,     // more signatures for the set of the preceding block of type 0 or 1
  kIgnoredBlock = 3,   // records read and dropped
  kMapBlock = 4,       // transition maps
};

inline constexpr uint16_t kSignatureLengthMask = 0x7F;  // file and skeleton blocks: low 7 bits
inline constexpr uint16_t kMaxExtraLength = 511;        // extra bytes per record
inline constexpr uint16_t kMaxSubPatternCount = 19;     // sub-patterns per record
inline constexpr uint8_t kMaxSubPatternBytes = 50;
inline constexpr uint32_t kMaxPoolSize = 64000;         // records come from pools no larger
inline constexpr uint32_t kOutOfDateSeconds = 7776000;  // 90 days
inline constexpr uint32_t kNamesTimeSlack = 100;        // scan.dat vs names.dat, seconds

// Signature bytes of file and skeleton blocks are stored combined by
// exclusive-or with this key (byte i with key byte i mod 16), all but the
// last byte.  It only keeps the data from reading as virus code on disk.
inline constexpr uint8_t kScrambleKey[16] = {0x5A, 0xC3, 0x17, 0x8E, 0x21, 0xF4, 0x6B, 0x09,
                                             0xD2, 0x3C, 0x95, 0x70, 0xAE, 0x4F, 0xB8, 0x66};

// Scrambles or unscrambles (the same operation) a signature of length bytes.
inline void scramble(uint8_t* bytes, size_t length) {
  for (size_t i = 0; i + 1 < length; ++i) bytes[i] ^= kScrambleKey[i % sizeof kScrambleKey];
}

// names.dat keys a virus name by the low 15 bits of its id; bit 15 marks
// a variant ("or variant") of the same virus, so 5 and 32773 share a name.
inline constexpr uint16_t kVariantBit = 0x8000;
inline constexpr uint32_t nameKey(uint16_t virusId) {
  return virusId & ~uint32_t{kVariantBit} & 0xFFFFu;
}

// names.dat data: this word, then the virus name and a zero byte.  The word
// holds the virus's info value (written by svdata, not read by sv).
inline constexpr size_t kNameInfoBytes = 2;
// The virus name in names.dat data of length bytes: up to its zero byte or
// the end of the data; empty when the data holds no more than the word.
inline std::string_view nameInEntry(const uint8_t* data, size_t length) {
  if (length <= kNameInfoBytes) return {};
  const char* text = reinterpret_cast<const char*>(data + kNameInfoBytes);
  return {text, strnlen(text, length - kNameInfoBytes)};
}
// clean.dat data: the removal record, keyed by the CRC-32 of the name text.
inline constexpr size_t kRemovalRecordSize = 20;

}  // namespace sv::scandat
