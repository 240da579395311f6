// A read position over bytes from outside (a file read into memory): every
// read checks the bytes are there and fails, leaving the position as it
// was, when they are not.  No caller does pointer arithmetic on the data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scan {

class ByteCursor {
 public:
  ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t position() const { return at_; }
  size_t remaining() const { return size_ - at_; }
  bool atEnd() const { return at_ == size_; }

  bool byte(uint8_t& out) {
    if (remaining() < 1) return false;
    out = data_[at_++];
    return true;
  }
  // A signed 16-bit little-endian number.
  bool int16(int16_t& out) {
    if (remaining() < 2) return false;
    out = static_cast<int16_t>(static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  // size bytes in place; out points at them.
  bool take(size_t size, const uint8_t*& out) {
    if (remaining() < size) return false;
    out = data_ + at_;
    at_ += size;
    return true;
  }
  bool skip(size_t size) {
    const uint8_t* ignored = nullptr;
    return take(size, ignored);
  }
  // Like fgets into a buffer of limit bytes: at most limit - 1 bytes,
  // through the first line feed.  Returns the count taken (0 at the end).
  size_t line(size_t limit, const uint8_t*& out) {
    out = data_ + at_;
    size_t n = 0;
    while (n + 1 < limit && at_ < size_) {
      if (data_[at_++] == '\n') return n + 1;
      ++n;
    }
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace scan
