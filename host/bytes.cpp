// The bounded byte cursor over memory or a host file.
#include "host/bytes.h"

#include <cstring>

namespace host {

int wholeFile(FileHandle file, ByteSource* source) {
  uint64_t size = 0;
  int result = fileSize(file, &size);
  *source = fileBytes(file, result == kOk ? size : 0);
  return result;
}

bool ByteCursor::has(uint64_t size) {
  if (ok_ && size <= remaining()) return true;
  ok_ = false;
  return false;
}

// Reads the file ahead from the position: the buffer's size, or what is
// left; at least size bytes must arrive.
bool ByteCursor::fill(size_t size) {
  uint64_t left = remaining();
  size_t want = left < bufferSize_ ? static_cast<size_t>(left) : bufferSize_;
  size_t got = 0;
  if (want < size || readFileAt(source_.file, position_, buffer_, want, &got) != kOk ||
      got < want) {
    buffered_ = 0;
    ok_ = false;
    return false;
  }
  bufferStart_ = position_;
  buffered_ = got;
  return true;
}

const uint8_t* ByteCursor::span(size_t size) {
  if (!has(size)) return nullptr;
  const uint8_t* at = nullptr;
  if (source_.memory != nullptr) {
    at = source_.memory + position_;
  } else {
    bool inBuffer = position_ >= bufferStart_ && position_ - bufferStart_ + size <= buffered_;
    if (!inBuffer && !fill(size)) return nullptr;
    at = buffer_ + (position_ - bufferStart_);
  }
  position_ += size;
  return at;
}

uint8_t ByteCursor::u8() {
  uint8_t at[1] = {};
  return read(at, sizeof at) ? at[0] : 0;
}

uint16_t ByteCursor::u16() {
  uint8_t at[2] = {};
  return read(at, sizeof at) ? le16(at) : 0;
}

uint32_t ByteCursor::u32() {
  uint8_t at[4] = {};
  return read(at, sizeof at) ? le32(at) : 0;
}

bool ByteCursor::read(void* out, size_t size) {
  if (!has(size)) return false;
  if (size == 0) return true;
  auto* dest = static_cast<uint8_t*>(out);
  if (source_.memory != nullptr) {
    std::memcpy(dest, source_.memory + position_, size);
    position_ += size;
    return true;
  }
  // What the buffer already holds, then the rest: straight into out when it
  // would fill the buffer anyway.
  if (position_ >= bufferStart_ && position_ - bufferStart_ < buffered_) {
    size_t held = buffered_ - static_cast<size_t>(position_ - bufferStart_);
    size_t take = held < size ? held : size;
    std::memcpy(dest, buffer_ + (position_ - bufferStart_), take);
    position_ += take;
    dest += take;
    size -= take;
  }
  if (size == 0) return true;
  if (size < bufferSize_) {
    if (!fill(size)) return false;
    std::memcpy(dest, buffer_, size);
  } else {
    size_t got = 0;
    if (readFileAt(source_.file, position_, dest, size, &got) != kOk || got != size) {
      ok_ = false;
      return false;
    }
  }
  position_ += size;
  return true;
}

bool ByteCursor::skip(uint64_t size) {
  if (!has(size)) return false;
  position_ += size;
  return true;
}

bool ByteCursor::seek(uint64_t offset) {
  if (!ok_ || offset > source_.size) return ok_ = false;
  position_ = offset;
  return true;
}

}  // namespace host
