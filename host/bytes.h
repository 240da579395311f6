// Bounded reading of outside input: a byte source over memory or over an
// open host file, and a cursor over it.  Every read is checked against the
// source's size; a read that fails or would run short puts the cursor in a
// failed state that stays set, so a loader may read a run of fields and
// test once.  Numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace host {

// Little-endian numbers from bytes the caller has bounded.
constexpr uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
constexpr uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
constexpr void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where bytes come from: memory, or an open host file read at offsets (the
// file stays the caller's to close).  size bounds every read.
struct ByteSource {
  const uint8_t* memory = nullptr;
  FileHandle file = -1;
  uint64_t size = 0;
};

constexpr ByteSource memoryBytes(const uint8_t* bytes, size_t size) {
  return ByteSource{bytes, -1, size};
}
constexpr ByteSource fileBytes(FileHandle file, uint64_t size) {
  return ByteSource{nullptr, file, size};
}
// The whole open file, at the size it has now; the host result.
int wholeFile(FileHandle file, ByteSource* source);

class ByteCursor {
 public:
  // A file source is read ahead into buffer when one is given (the buffer
  // must outlive the cursor); without one every read reads the file.
  explicit ByteCursor(const ByteSource& source, uint8_t* buffer = nullptr, size_t bufferSize = 0)
      : source_(source), buffer_(buffer), bufferSize_(buffer != nullptr ? bufferSize : 0) {}

  bool ok() const { return ok_; }
  // Not failed, and bytes are left.
  bool more() const { return ok_ && position_ < source_.size; }
  uint64_t position() const { return position_; }
  uint64_t size() const { return source_.size; }
  uint64_t remaining() const { return source_.size - position_; }
  void fail() { ok_ = false; }

  // 0 once the cursor has failed.
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  // All size bytes, or false (and failed).
  bool read(void* out, size_t size);
  bool skip(uint64_t size);
  // To offset, at most the size; a failed cursor stays failed.
  bool seek(uint64_t offset);
  // The next size bytes in place, or null (and failed).  A file source
  // needs a buffer of at least size bytes.
  const uint8_t* span(size_t size);

 private:
  bool has(uint64_t size);
  bool fill(size_t size);

  ByteSource source_;
  uint8_t* buffer_;
  size_t bufferSize_;
  uint64_t position_ = 0;
  uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
  size_t buffered_ = 0;
  bool ok_ = true;
};

}  // namespace host
