// The bounded byte cursor over memory or a host file.
#include "host/bytes.h"

#include <cstring>

namespace host {

// When the size cannot be had, the source is given size 0, so any read through it fails its bounds
// check; the host result goes back unchanged.
int wholeFile(FileHandle file, ByteSource* source) {
  uint64_t size = 0;
  int result = fileSize(file, &size);
  *source = fileBytes(file, result == kOk ? size : 0);
  return result;
}

// Failure sticks: once ok_ is false even has(0) is false, and any request longer than what is left
// clears ok_.
bool ByteCursor::has(uint64_t size) {
  if (ok_ && size <= remaining()) return true;
  ok_ = false;
  return false;
}

// Reads the file ahead from the position: the buffer's size, or what is
// left; at least size bytes must arrive.
bool ByteCursor::fill(size_t size) {
  uint64_t left = remaining();
  // want is the smaller of what is left and the buffer's size; since has() already bounded size by
  // what is left, want < size only when the buffer is smaller than the request.
  size_t want = left < bufferSize_ ? static_cast<size_t>(left) : bufferSize_;
  size_t got = 0;
  if (want < size || readFileAt(source_.file, position_, buffer_, want, &got) != kOk ||
      got < want) {
    // The buffer may have been partly overwritten by the failed read, so nothing in it is claimed
    // as held.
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
    // The bytes are served in place only when the whole range [position_, position_ + size) lies
    // in the window the last fill read.
    bool inBuffer = position_ >= bufferStart_ && position_ - bufferStart_ + size <= buffered_;
    if (!inBuffer && !fill(size)) return nullptr;
    // The pointer aims into buffer_ and stays good only until the next fill replaces its contents.
    at = buffer_ + (position_ - bufferStart_);
  }
  position_ += size;
  return at;
}

uint8_t ByteCursor::u8() {
  // The array starts zeroed, so a failed read yields 0 as the header promises.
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
  // A short remainder refills the buffer from position_, so later reads find their bytes ahead;
  // with a 512-byte buffer a 600-byte remainder goes straight into out instead.
  if (size < bufferSize_) {
    if (!fill(size)) return false;
    // fill set bufferStart_ to position_, so the wanted bytes begin at buffer_[0].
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
  // Seeking to exactly the size is allowed and leaves nothing to read; the assignment both fails
  // the cursor and returns false.
  if (!ok_ || offset > source_.size) return ok_ = false;
  position_ = offset;
  return true;
}

}  // namespace host

namespace host {

size_t ByteView::readFile(uint64_t offset, void* out, size_t length) const {
  // Every file read is counted, a failed one too; a failure gives 0 bytes.
  ++sourceReads_;
  size_t got = 0;
  return readFileAt(source_.file, offset, out, length, &got) == kOk ? got : 0;
}

const uint8_t* ByteView::needFromFile(uint64_t offset, size_t length) const {
  if (!contains(offset, length)) return nullptr;
  if (offset >= bufferStart_ && host::contains(buffered_, offset - bufferStart_, length)) {
    return buffer_ + (offset - bufferStart_);
  }
  if (length > bufferSize_) return nullptr;
  // Read as much as the buffer holds from offset, at least length bytes.
  uint64_t left = source_.size - offset;
  size_t want = left < bufferSize_ ? static_cast<size_t>(left) : bufferSize_;
  // Cleared first so a failed or short read leaves no stale window behind.
  buffered_ = 0;
  size_t got = readFile(offset, buffer_, want);
  if (got < length) return nullptr;
  bufferStart_ = offset;
  buffered_ = got;
  return buffer_;
}

bool ByteView::copy(uint64_t offset, void* out, size_t length) const {
  if (!contains(offset, length)) return false;
  // The range is checked whole first, so copyUpTo cannot report a truncated copy as success; an
  // empty range inside the source succeeds.
  return length == 0 || copyUpTo(offset, out, length) == length;
}

size_t ByteView::copyUpTo(uint64_t offset, void* out, size_t length) const {
  if (offset >= source_.size || length == 0) return 0;
  uint64_t left = source_.size - offset;
  size_t want = left < length ? static_cast<size_t>(left) : length;
  // A file range larger than the buffer bypasses the cache and is read straight into out.
  if (source_.memory == nullptr && want > bufferSize_) return readFile(offset, out, want);
  const uint8_t* at = need(offset, want);
  if (at == nullptr) return 0;
  // File reads were counted in readFile; a cache hit counts nothing.
  if (source_.memory != nullptr) ++sourceReads_;
  std::memcpy(out, at, want);
  return want;
}

bool ByteView::u8At(uint64_t offset, uint8_t* out) const {
  return copy(offset, out, 1);
}

bool ByteView::u16At(uint64_t offset, uint16_t* out) const {
  uint8_t at[2];
  if (!copy(offset, at, sizeof at)) return false;
  *out = le16(at);
  return true;
}

bool ByteView::u32At(uint64_t offset, uint32_t* out) const {
  uint8_t at[4];
  if (!copy(offset, at, sizeof at)) return false;
  *out = le32(at);
  return true;
}

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// Passes over the rest of a line that was too long: through its LF, or to
// the end of the text.
void skipRestOfLine(ByteCursor& in, const LineRules& rules, bool* ended, bool* terminated) {
  while (in.more()) {
    uint8_t c = in.u8();
    if (c == kCtrlZ && rules.ctrlZEnds) {
      *ended = true;
      return;
    }
    if (c == '\n') {
      *terminated = true;
      return;
    }
  }
}

}  // namespace

LineResult LineReader::next(uint8_t* out, size_t* length) {
  *length = 0;
  terminated_ = false;
  if (!started_) {
    started_ = true;
    // With fewer than three bytes left there is no mark to look for, and those bytes stay text.
    if (rules_.skipByteOrderMark && in_.remaining() >= sizeof kByteOrderMark) {
      uint64_t at = in_.position();
      uint8_t mark[sizeof kByteOrderMark];
      if (!in_.read(mark, sizeof mark)) return LineResult::kFailed;
      // Not a mark: back to the start so these bytes begin the first line.
      if (std::memcmp(mark, kByteOrderMark, sizeof mark) != 0) in_.seek(at);
    }
  }
  if (ended_ || !in_.more()) return in_.ok() ? LineResult::kEnd : LineResult::kFailed;
  // Counted before the line is read, so refused lines keep their number too.
  ++lineNumber_;
  size_t n = 0;
  bool nul = false;
  bool overlong = false;
  while (in_.more()) {
    uint64_t at = in_.position();
    uint8_t c = in_.u8();
    if (!in_.ok()) return LineResult::kFailed;
    if (c == kCtrlZ && rules_.ctrlZEnds) {
      ended_ = true;
      break;
    }
    if (c == '\n') {
      terminated_ = true;
      break;
    }
    if (c == '\r' && !rules_.keepCarriageReturn) {
      // A CR is dropped only where an LF follows it.
      uint8_t following = 0;
      // A CR that is the last byte of the text has no LF after it and stays in the line.
      if (in_.more()) {
        uint64_t here = in_.position();
        following = in_.u8();
        in_.seek(here);
      }
      if (following == '\n') continue;
    }
    // The limit is met when a byte beyond it arrives. With limit 4 and "abcdef\n", 'e' is already
    // read: kSplit steps back so the next line is "ef", while kCut and kRefuse pass over "f\n".
    if (n == rules_.limit) {
      if (rules_.overlong == LineRules::Overlong::kSplit) {
        in_.seek(at);
        break;
      }
      overlong = true;
      skipRestOfLine(in_, rules_, &ended_, &terminated_);
      break;
    }
    // The NUL is noted and still stored, so a refused line's bytes are in out.
    if (c == 0) nul = true;
    out[n++] = c;
  }
  if (!in_.ok()) return LineResult::kFailed;
  *length = n;
  if (nul && rules_.nulRefused) return LineResult::kHasNul;
  if (overlong && rules_.overlong == LineRules::Overlong::kRefuse) return LineResult::kTooLong;
  return LineResult::kLine;
}

}  // namespace host
