// The compressed stream both expanders read: bytes of a source from a given
// offset on, and the 16-bit bit buffer the two formats share (words
// little-endian, bits taken from the lowest, the next word loaded as soon as
// the 16th bit of a word is taken, before any byte that follows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/bytes.h"
#include "scan/unpack/unpack.h"

namespace scan::unpack {

// A file is read through a buffer of this size; memory is read in place.
inline constexpr size_t kInputBuffer = 8192;

class CompressedInput {
 public:
  // Reads from offset `start` of source; at or past its end the input has
  // ended at once.
  CompressedInput(const host::ByteSource& source, uint64_t start)
      : memory_(source.memory != nullptr), cursor_(source, buffer_, sizeof buffer_) {
    if (!cursor_.seek(start)) ended_ = true;
  }
  CompressedInput(const CompressedInput&) = delete;
  CompressedInput& operator=(const CompressedInput&) = delete;

  // A read found no byte left, or failed; every later read gives 0.
  bool ended() const { return ended_; }

  uint8_t byte() {
    if (at_ == end_ && !refill()) return 0;
    return *at_++;
  }
  uint16_t word() {
    const uint8_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
  }

  void startBits() {
    bits_ = word();
    bitsLeft_ = 16;
  }
  unsigned bit() {
    const unsigned b = bits_ & 1u;
    bits_ >>= 1;
    if (--bitsLeft_ == 0) startBits();
    return b;
  }
  // count bits, the first taken as the highest.
  unsigned bits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit();
    return value;
  }
  // value with one more bit appended.
  unsigned append(unsigned value) { return value << 1 | bit(); }

 private:
  bool refill() {
    if (ended_) return false;
    const uint64_t left = cursor_.remaining();
    const size_t take = memory_ || left < kInputBuffer ? static_cast<size_t>(left) : kInputBuffer;
    const uint8_t* span = take > 0 ? cursor_.span(take) : nullptr;
    if (span == nullptr) {
      ended_ = true;
      return false;
    }
    at_ = span;
    end_ = span + take;
    return true;
  }

  uint8_t buffer_[kInputBuffer];
  bool memory_;
  host::ByteCursor cursor_;
  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool ended_ = false;
  unsigned bits_ = 0;
  int bitsLeft_ = 0;
};

// Copies a match of length bytes from distance bytes back, byte by byte
// where the two overlap (the copy then repeats the bytes it has written).
// The caller has checked that distance (at least 1) reaches no further back
// than the buffer's start.
inline void copy_match(uint8_t* to, size_t distance, size_t length) {
  const uint8_t* from = to - distance;
  if (distance >= length) {
    std::memcpy(to, from, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) to[i] = from[i];
}

// What one step of an expansion leaves: go on, or how the expansion ended.
enum class Step { kGoOn, kEndCode, kInputEnded, kCorrupt, kLimit };

inline Expansion ending(Step step) {
  switch (step) {
    case Step::kEndCode:
      return Expansion::kEndCode;
    case Step::kCorrupt:
      return Expansion::kCorrupt;
    case Step::kLimit:
      return Expansion::kLimit;
    case Step::kGoOn:
    case Step::kInputEnded:
      break;
  }
  return Expansion::kInputEnded;
}

}  // namespace scan::unpack
