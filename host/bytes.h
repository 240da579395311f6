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

// Whether [offset, offset + length) lies inside size bytes, without
// overflow for any values.
constexpr bool contains(uint64_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

// Random access to a source: need(offset, length) gives those bytes in
// place, or null when any of them lies outside the source or cannot be
// read.  A file source is read through the caller's buffer (which must
// outlive the view and hold the longest range asked for); a range the
// buffer already holds is not read again.  The pointer stays valid until
// the next call.  The buffer is a cache: reading through a const view
// fills it too.
class ByteView {
 public:
  explicit ByteView(const ByteSource& source, uint8_t* buffer = nullptr, size_t bufferSize = 0)
      : source_(source), buffer_(buffer), bufferSize_(buffer != nullptr ? bufferSize : 0) {}

  uint64_t size() const { return source_.size; }
  const ByteSource& source() const { return source_; }
  bool contains(uint64_t offset, uint64_t length) const {
    return host::contains(source_.size, offset, length);
  }
  const uint8_t* need(uint64_t offset, size_t length) const {
    if (source_.memory != nullptr) return contains(offset, length) ? source_.memory + offset : nullptr;
    return needFromFile(offset, length);
  }
  // The same bytes copied out; false when need would give null.
  bool copy(uint64_t offset, void* out, size_t length) const;
  // Up to length bytes from offset, as many as lie inside the source (and a
  // file still holds); how many were copied.
  size_t copyUpTo(uint64_t offset, void* out, size_t length) const;
  // Little-endian numbers; false (out untouched) when outside.
  bool u8At(uint64_t offset, uint8_t* out) const;
  bool u16At(uint64_t offset, uint16_t* out) const;
  bool u32At(uint64_t offset, uint32_t* out) const;
  // Ranges copied out of the source (file reads, or copies out of memory):
  // tests count a reader's reads.
  uint32_t sourceReads() const { return sourceReads_; }

 private:
  const uint8_t* needFromFile(uint64_t offset, size_t length) const;
  size_t readFile(uint64_t offset, void* out, size_t length) const;

  ByteSource source_;
  uint8_t* buffer_;
  size_t bufferSize_;
  mutable uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
  mutable size_t buffered_ = 0;
  mutable uint32_t sourceReads_ = 0;
};

// Text lines from a cursor, as DOS editors wrote them: a line ends at LF,
// a CR before the LF is not part of it, and the text may end with 0x1A.
struct LineRules {
  size_t limit = 0;            // longest line kept, in bytes (without its end)
  bool ctrlZEnds = true;       // 0x1A ends the text
  bool skipByteOrderMark = false;  // a UTF-8 mark before the first line is passed over
  bool keepCarriageReturn = false; // the CR before an LF stays in the line
  enum class Overlong {
    kSplit,    // the rest of the line comes back as the next line (as fgets does)
    kCut,      // the line is cut at limit; the rest up to its end is passed over
    kRefuse,   // the line is kTooLong; the rest up to its end is passed over
  } overlong = Overlong::kRefuse;
  bool nulRefused = false;  // a NUL byte makes the line kHasNul
};

enum class LineResult {
  kLine,     // a line (it may be empty)
  kEnd,      // no more text
  kTooLong,  // longer than the limit (kRefuse); its first limit bytes are in out
  kHasNul,   // it holds a NUL byte (nulRefused)
  kFailed,   // the source could not be read
};

class LineReader {
 public:
  LineReader(ByteCursor& in, const LineRules& rules) : in_(in), rules_(rules) {}
  // Copies the next line into out (capacity at least rules.limit bytes);
  // *length is its length.  lineNumber() then counts it (from 1).
  LineResult next(uint8_t* out, size_t* length);
  size_t lineNumber() const { return lineNumber_; }
  // The line ended with an LF (false for the last line of a text without one).
  bool terminated() const { return terminated_; }

 private:
  ByteCursor& in_;
  LineRules rules_;
  size_t lineNumber_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool terminated_ = false;
};

}  // namespace host
