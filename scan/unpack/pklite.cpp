// PKLITE: the header test (EXE and COM model), and the expansion of the
// compressed image through a window of 16384 bytes whose first 8192 hold
// history.  Output runs from the middle of the window; when it nears the
// end the new bytes form a chunk for the searches, with the 128 history
// bytes before it, and the last 8192 bytes move to the front.
#include <algorithm>
#include <cstring>

#include "scan/unpack/compressed_input.h"
#include "scan/unpack/pklite_codes.h"
#include "scan/unpack/unpack.h"

namespace scan {
namespace {

using unpack::CompressedInput;
using unpack::Step;

// The head test reads at most this much, and needs this much.
constexpr size_t kHeadUsed = 1024;
constexpr size_t kHeadNeeded = 103;
constexpr uint16_t kExtraFlag = 0x1000;
constexpr uint16_t kLargeFlag = 0x2000;
constexpr uint16_t kMaxRelocations = 1;
// The compressed data follow the marker 0A 0B 0C 0D, looked for from here
// on; version 1.00 without it has them after offset 108.
constexpr size_t kMarkerFrom = 100;
constexpr uint8_t kMarker[] = {0x0A, 0x0B, 0x0C, 0x0D};
constexpr uint16_t kVersionWithoutMarker = 0x100;
constexpr size_t kNoMarkerAt = 108;

constexpr size_t kWindow = 16384;
constexpr size_t kHistory = 8192;
constexpr size_t kOverlap = 128;
constexpr size_t kTailBytes = 6144;
// A chunk ends once the output reaches these window positions; the longest
// match still fits behind them.
constexpr size_t kNormalChunkEnd = 16106;
constexpr size_t kLargeChunkEnd = 16096;
static_assert(kNormalChunkEnd - 1 + unpack::kNormalEnd - 1 <= kWindow);
static_assert(kLargeChunkEnd - 1 + unpack::kLargeSegment - 1 <= kWindow);
static_assert(kTailBytes <= kHistory && kOverlap <= kNormalChunkEnd - kHistory);
constexpr uint8_t kJump = 0xE9;
constexpr uint32_t kAddressMask = 0xFFFFF;

struct Header {
  bool com = false;
  uint16_t version = 0;
  size_t entryAt = 0;  // EXE: the byte offset of the entry's IP and CS words
};

PkliteTest read_exe_header(const uint8_t* head, size_t count, Header* header) {
  const uint16_t relocations = host::le16(head + 6);
  if (relocations > kMaxRelocations) return kNotPklite;
  if (head[30] != 'P' || head[31] != 'K') return kNotPklite;
  header->version = host::le16(head + 28);
  if ((header->version & kExtraFlag) != 0) return kPkliteExtraCompressed;
  // The word index just past the relocation table.
  const size_t r = (size_t{host::le16(head + 24)} + 4 * size_t{relocations}) / 2;
  if (count < 2 * r + 28) return kPkliteUnhandled;
  header->entryAt = 2 * r + 18;
  return kPklite;
}

PkliteTest read_com_header(const uint8_t* head, Header* header) {
  header->com = true;
  if (head[46] == 'P' && head[47] == 'K' &&
      ((head[48] == 'l' && head[49] == 'i') || (head[48] == 'L' && head[49] == 'I'))) {
    header->version = host::le16(head + 44);
  } else if (head[38] == 'P' && head[39] == 'K' && head[40] == ' ' && head[41] == 'C') {
    header->version = host::le16(head + 36);
  } else {
    return kNotPklite;
  }
  // Extra compression changes the decoding: such data are not expanded.
  return (header->version & kExtraFlag) != 0 ? kPkliteExtraCompressed : kPklite;
}

PkliteTest read_header(const uint8_t* head, size_t count, Header* header) {
  if (head == nullptr || count < kHeadNeeded) return kNotPklite;
  count = std::min(count, kHeadUsed);
  if (head[0] == 'M' && head[1] == 'Z') return read_exe_header(head, count, header);
  return read_com_header(head, header);
}

// The file offset of the compressed data, or false.
bool data_start(const uint8_t* head, size_t count, const Header& header, uint64_t* start) {
  count = std::min(count, kHeadUsed);
  const uint8_t* end = head + count;
  const uint8_t* found = std::search(head + kMarkerFrom, end, kMarker, kMarker + sizeof kMarker);
  size_t at = static_cast<size_t>(found - head);
  if (found == end) {
    if (header.version != kVersionWithoutMarker) return false;
    at = kNoMarkerAt;
  }
  *start = header.com ? (at + 5) & ~size_t{1} : (at + 19) & ~size_t{15};
  return true;
}

struct Window {
  Window(const ExpandSink& to, bool comModel, bool large)
      : sink(to), com(comModel), chunkEnd(large ? kLargeChunkEnd : kNormalChunkEnd) {}
  const ExpandSink& sink;
  const bool com;
  const size_t chunkEnd;
  uint8_t bytes[kWindow];
  size_t at = kHistory;  // the output position
  uint64_t offset = 0;   // image offset of bytes[kHistory]
  bool first = true;     // no chunk searched yet

  uint64_t produced() const { return offset + (at - kHistory); }
};

// A chunk: the bytes from the window's history end up to the output
// position.  The first gets the start regions (and a COM image starting
// with a jump its entry); later ones are searched with the 128 bytes
// before them; the last also gets the tail, over the last 6144 bytes when
// it is shorter than that.
void search_chunk(Window& w, bool last) {
  const ExpandSink& sink = w.sink;
  const size_t length = w.at - kHistory;
  const uint8_t* chunk = w.bytes + kHistory;
  if (w.first && length == 0) return;  // nothing was expanded
  if (w.first) {
    const uint8_t bias = sink.bias;
    if (w.com && length > 2 && chunk[0] == static_cast<uint8_t>(kJump + bias) &&
        sink.entry != nullptr) {
      const uint32_t word =
          static_cast<uint8_t>(chunk[1] - bias) | static_cast<uint8_t>(chunk[2] - bias) << 8;
      sink.entry(sink.context, word + 3, kExpandEntryClassJump, kExpandKindJumpEntry);
    }
    if (sink.head != nullptr) sink.head(sink.context, chunk, length);
    if (sink.window != nullptr) sink.window(sink.context, 0, chunk, length);
  } else if (sink.window != nullptr) {
    sink.window(sink.context, w.offset - kOverlap, chunk - kOverlap, length + kOverlap);
  }
  if (last && sink.tail != nullptr) {
    if (!w.first && length < kTailBytes) {
      sink.tail(sink.context, w.produced() - kTailBytes, w.bytes + w.at - kTailBytes, kTailBytes);
    } else {
      sink.tail(sink.context, w.offset, chunk, length);
    }
  }
  w.first = false;
  w.offset += length;
}

void next_chunk(Window& w) {
  search_chunk(w, false);
  std::memmove(w.bytes, w.bytes + w.at - kHistory, kHistory);
  w.at = kHistory;
}

Step literal(CompressedInput& in, Window& w) {
  const uint8_t plain = in.byte();
  if (in.ended()) return Step::kInputEnded;
  w.bytes[w.at++] = static_cast<uint8_t>(plain + w.sink.bias);
  return w.produced() == kExpandedLimit ? Step::kLimit : Step::kGoOn;
}

unsigned distance_high(CompressedInput& in) {
  if (in.bit() != 0) return 0;
  unsigned code = in.bits(3);
  if (code <= 1) return unpack::kDistanceHigh[code];
  code = in.append(code);
  if (code <= 7) return unpack::kDistanceHigh[code];
  code = in.append(code);
  if (code <= 22) return unpack::kDistanceHigh[code];
  return in.append(code) & 0xDF;
}

// The distance of a match of length bytes, then the copy.  A distance of 0
// or past the bytes expanded so far is corrupt data; the history holds the
// farthest distance (8191) once that much is expanded.
Step copy(CompressedInput& in, Window& w, size_t length) {
  const unsigned high = length == 2 ? 0 : distance_high(in);
  const size_t distance = high << 8 | in.byte();
  if (in.ended()) return Step::kInputEnded;
  if (distance == 0 || distance > w.produced()) return Step::kCorrupt;
  const uint64_t room = kExpandedLimit - w.produced();
  const bool cut = length >= room;
  if (cut) length = static_cast<size_t>(room);
  unpack::copy_match(w.bytes + w.at, distance, length);
  w.at += length;
  return cut ? Step::kLimit : Step::kGoOn;
}

Step normal_step(CompressedInput& in, Window& w) {
  if (in.bit() == 0) return literal(in, w);
  unsigned code = in.bits(2);
  if (code != 0) {
    code = in.append(code);
    if (code > 5) code = in.append(code);
  }
  size_t length = unpack::kNormalLength[code];
  if (length == unpack::kNormalEscape) {
    length += in.byte();
    if (in.ended()) return Step::kInputEnded;
    if (length == unpack::kNormalEnd) return Step::kEndCode;
  }
  return copy(in, w, length);
}

// The large model's length codes past the first stage (code 13 to 15).
unsigned large_length_bc(CompressedInput& in, unsigned code) {
  code = in.append(code & 3);
  if (code <= 4) return unpack::kLargeLengthB[code];
  code = in.append(code);
  if (code <= 12) return unpack::kLargeLengthB[code];
  code = in.append(code & 3);
  if (code > 4) code = in.append(code);
  return unpack::kLargeLengthC[code];
}

unsigned large_length(CompressedInput& in) {
  unsigned code = in.bits(2);
  if (code >= 2) return code;
  code = in.append(code);
  if (code == 0) return unpack::kLargeLengthA[0];
  code = in.append(code);
  if (code <= 4) return unpack::kLargeLengthA[code];
  code = in.append(code);
  if (code <= 12) return unpack::kLargeLengthA[code];
  return large_length_bc(in, code);
}

Step large_step(CompressedInput& in, Window& w) {
  if (in.bit() == 0) return literal(in, w);
  size_t length = large_length(in);
  if (length == unpack::kLargeEscape) {
    length += in.byte();
    if (in.ended()) return Step::kInputEnded;
    if (length == unpack::kLargeEnd) return Step::kEndCode;
    if (length == unpack::kLargeSegment) return Step::kGoOn;  // nothing copied
  }
  return copy(in, w, length);
}

template <Step (*kStep)(CompressedInput&, Window&)>
Step expand(CompressedInput& in, Window& w) {
  Step step = Step::kGoOn;
  while (step == Step::kGoOn) {
    step = kStep(in, w);
    if (w.at >= w.chunkEnd) next_chunk(w);
  }
  return step;
}

}  // namespace

PkliteTest is_pklite(const uint8_t* head, size_t count) {
  Header header;
  return read_header(head, count, &header);
}

Expansion expand_pklite(const uint8_t* head, size_t count, const host::ByteSource& file,
                        const ExpandSink& sink) {
  Header header;
  uint64_t start = 0;
  if (read_header(head, count, &header) != kPklite || !data_start(head, count, header, &start)) {
    return Expansion::kNotExpanded;
  }
  if (!header.com && sink.entry != nullptr) {
    const uint32_t ip = host::le16(head + header.entryAt);
    const uint32_t cs = host::le16(head + header.entryAt + 2);
    sink.entry(sink.context, (ip + 16 * cs) & kAddressMask, kExpandEntryClassExe,
               kExpandKindExeEntry);
  }
  CompressedInput in(file, start);
  const bool large = (header.version & kLargeFlag) != 0;
  Window w(sink, header.com, large);
  in.startBits();
  const Step step = large ? expand<large_step>(in, w) : expand<normal_step>(in, w);
  search_chunk(w, true);
  return unpack::ending(step);
}

}  // namespace scan
