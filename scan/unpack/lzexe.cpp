// LZEXE: the header test, and the expansion of the compressed image in
// windows of 16384 bytes.  The output buffer holds a window plus the
// longest match; when a step leaves more than a window in it, the first
// 8192 bytes are searched together with the 128 after them and dropped, so
// at least 8192 bytes of history (the farthest a match reaches) stay.
#include <algorithm>
#include <cstring>

#include "scan/unpack/compressed_input.h"
#include "scan/unpack/unpack.h"

namespace scan {
namespace {

using unpack::CompressedInput;
using unpack::Step;

// Header: "MZ", 2 header paragraphs, the relocation table at 28 holding
// the mark, overlay 0.
constexpr size_t kHeaderBytes = 32;
constexpr uint16_t kHeaderParagraphs = 2;
constexpr uint16_t kRelocationOffset = 28;
constexpr size_t kMarkAt = 28;
// LZEXE's own block at the entry segment: the compressed size in
// paragraphs at offset 8.
constexpr size_t kBlockBytes = 16;
constexpr size_t kBlockCompressedParagraphs = 8;

constexpr size_t kWindow = 16384;
constexpr size_t kSearched = 8192;  // dropped from the front after each window
constexpr size_t kOverlap = 128;    // searched again with the next window
constexpr size_t kLongestMatch = 256;
constexpr size_t kOutputBuffer = 17408;  // the scan buffer's size
static_assert(kWindow + kLongestMatch <= kOutputBuffer);
static_assert(kWindow - kSearched >= 8192, "the history covers the farthest distance");

struct Output {
  explicit Output(const ExpandSink& to) : sink(to) {}
  const ExpandSink& sink;
  uint8_t bytes[kOutputBuffer];
  size_t at = 0;          // bytes in the buffer
  uint64_t base = 0;      // image offset of bytes[0]
  bool searched = false;  // a window went to the sink

  uint64_t room() const { return kExpandedLimit - (base + at); }
};

// The compressed data start this many paragraphs before LZEXE's block;
// false when the block cannot be read or the start lies before the file.
bool data_start(const uint8_t* head, const host::ByteSource& file, uint64_t* start) {
  const uint64_t block = (uint64_t{host::le16(head + 22)} + host::le16(head + 8)) * 16;
  uint8_t bytes[kBlockBytes];
  host::ByteCursor cursor(file);
  if (!cursor.seek(block) || !cursor.read(bytes, sizeof bytes)) return false;
  const uint64_t compressed = uint64_t{host::le16(bytes + kBlockCompressedParagraphs)} * 16;
  if (compressed > block) return false;
  *start = block - compressed;
  return true;
}

// The first 8192 bytes with the 128 after them (the first time also the
// start regions), then they leave the buffer.
void search_window(Output& out) {
  const ExpandSink& sink = out.sink;
  constexpr size_t kCount = kSearched + kOverlap;
  if (!out.searched && sink.head != nullptr) sink.head(sink.context, out.bytes, kCount);
  if (sink.window != nullptr) sink.window(sink.context, out.base, out.bytes, kCount);
  out.searched = true;
  std::memmove(out.bytes, out.bytes + kSearched, out.at - kSearched);
  out.at -= kSearched;
  out.base += kSearched;
}

void search_last(Output& out) {
  if (out.at == 0) return;
  const ExpandSink& sink = out.sink;
  if (!out.searched && sink.head != nullptr) sink.head(sink.context, out.bytes, out.at);
  if (sink.window != nullptr) sink.window(sink.context, out.base, out.bytes, out.at);
  if (sink.tail != nullptr) sink.tail(sink.context, out.base, out.bytes, out.at);
}

Step literal(CompressedInput& in, Output& out) {
  const uint8_t plain = in.byte();
  if (in.ended()) return Step::kInputEnded;
  out.bytes[out.at++] = static_cast<uint8_t>(plain + out.sink.bias);
  return out.room() == 0 ? Step::kLimit : Step::kGoOn;
}

// length bytes from distance back, cut at the output limit.  Before the
// first window has left the buffer a match may not reach before its start;
// afterwards the buffer holds more than the farthest distance.
Step copy(Output& out, size_t distance, size_t length) {
  if (distance > out.at) return Step::kCorrupt;
  const uint64_t room = out.room();
  const bool cut = length >= room;
  if (cut) length = static_cast<size_t>(room);
  unpack::copy_match(out.bytes + out.at, distance, length);
  out.at += length;
  return cut ? Step::kLimit : Step::kGoOn;
}

// One step after a 0 bit: a long match (bit 1: a 13-bit distance, and a
// 3-bit length or a byte that may end the data or mark a segment) or a
// short one (bit 0: a 2-bit length and an 8-bit distance).
Step match(CompressedInput& in, Output& out) {
  size_t distance = 0;
  size_t length = 0;
  if (in.bit() != 0) {
    const unsigned low = in.byte();
    const unsigned high = in.byte();
    distance = 0x2000 - ((high >> 3) << 8 | low);
    length = (high & 7) + 2;
    if (length == 2) {
      const unsigned n = in.byte();
      if (in.ended()) return Step::kInputEnded;
      if (n == 0) return Step::kEndCode;
      if (n == 1) return Step::kGoOn;  // a segment mark: nothing copied
      length = n + 1;
    }
  } else {
    length = in.bits(2) + 2;
    distance = 0x100 - in.byte();
  }
  if (in.ended()) return Step::kInputEnded;
  return copy(out, distance, length);
}

}  // namespace

bool is_lzexe(const uint8_t* head, size_t count) {
  if (head == nullptr || count < kHeaderBytes) return false;
  return head[0] == 'M' && head[1] == 'Z' && host::le16(head + 8) == kHeaderParagraphs &&
         host::le16(head + 26) == 0 && host::le16(head + 24) == kRelocationOffset &&
         (std::memcmp(head + kMarkAt, "LZ09", 4) == 0 ||
          std::memcmp(head + kMarkAt, "LZ91", 4) == 0);
}

Expansion expand_lzexe(const uint8_t* head, size_t count, const host::ByteSource& file,
                       const ExpandSink& sink) {
  uint64_t start = 0;
  if (head == nullptr || count < kHeaderBytes || !data_start(head, file, &start)) {
    return Expansion::kNotExpanded;
  }
  CompressedInput in(file, start);
  Output out(sink);
  in.startBits();
  Step step = Step::kGoOn;
  while (step == Step::kGoOn) {
    step = in.bit() != 0 ? literal(in, out) : match(in, out);
    if (out.at > kWindow) search_window(out);
  }
  search_last(out);
  return unpack::ending(step);
}

}  // namespace scan
