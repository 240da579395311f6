// The signature matcher: a first-byte index over the virus list per search
// class, the scan of a biased buffer through it, and the search of one
// compiled pattern without an index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/signatures/virus_list.h"

namespace scan {

constexpr int kMaxClasses = 8;

// Internal error codes of the matcher.
constexpr int kNegativePieces = 8105;
constexpr int kTooManyClasses = 8113;
constexpr int kBadFirstPieceCount = 8122;   // counting pass: unusable pattern
constexpr int kBadFirstPieceInsert = 8124;  // insertion pass: unusable pattern
constexpr int kSlotsExhausted = 8125;
constexpr int kNodesExhausted = 8126;
constexpr int kSlotsLeft = 8137;
constexpr int kNodesLeft = 8139;

// Class values and select mask of the file index (shift 0).
constexpr uint32_t kFileClassValues[kMaxClasses] = {0x4000, 0x0100, 0x0200, 0x0400,
                                                    0x0800, 0x0040, 0x0080, 0x1040};
constexpr int kFileClassCount = 8;
constexpr uint32_t kFileSelectMask = 0x5FC0;
constexpr int kSystemAreaShift = 16;  // boot sector and partition table index

// What kind of object is being searched; set by the caller before scanning.
extern uint32_t active_kind_mask;

// Builds the index over `list` (ended by a null pat) for the entries with a
// bit of select_mask; the class values say which flags put an entry in each
// class.  Returns 0, kOutOfMemory or an internal error code.
int build_sig_index(virus_sig* list, uint32_t select_mask, int shift,
                    const uint32_t* class_values, int class_count);

// OR of the flags of every entry of `cls` found in the len biased bytes of
// buf; each is marked found.  Allocates nothing.
uint32_t scan_buffer(const uint8_t* buf, size_t len, int cls);

// One class over a stretch of a buffer, under the active kind mask it is
// searched with.
struct ScanRequest {
  size_t start = 0;
  size_t length = 0;
  int cls = 0;
  uint32_t kind_mask = 0;
};
// scan_buffer (buf + start, length, cls) for each request, with its kind
// mask active, in one pass over the bytes: a byte several requests cover
// is looked at once.  Finds and marks the same entries as those calls.
void scan_requests(const uint8_t* buf, const ScanRequest* requests, size_t count);

// Offset from start of the first occurrence of the literal piece (its length
// byte, then its bytes) lying wholly in start .. start + window, or -1.
ptrdiff_t find_literal(const uint8_t* literal, ptrdiff_t window, const uint8_t* start);

// Remembers, for one match attempt, the (gap, position) states known to
// fail, so a pattern with many gaps costs linear time on repetitive bytes.
struct MatchMemo {
  uint32_t* stamps = nullptr;  // at least gaps * width stamps
  size_t capacity = 0;         // stamps in the table, cleared when epoch wraps
  size_t gaps = 0;             // gap pieces the table has rows for
  size_t width = 0;            // positions per row: the pattern's span + 1
  uint32_t epoch = 0;          // stamp of the current attempt
  const uint8_t* origin = nullptr;  // the attempt's first byte
  void begin(const uint8_t* start);
};

// 0 when the n pieces from `piece` match at pos with `remaining` bytes left,
// -1 otherwise; kNegativePieces for a pattern ending in a gap.  memo may be
// null (no memory of failures) or sized for the pattern.
int match_rest(int n, const uint8_t* piece, ptrdiff_t remaining, const uint8_t* pos,
               MatchMemo* memo = nullptr);

// Offset of the leftmost position where the whole compiled pattern (pat at
// its pc byte, pat[-1] its length byte) matches in buf, or -1.
ptrdiff_t search_pattern(const uint8_t* pat, const uint8_t* buf, size_t len);

// Shape of a compiled pattern, checked before it is searched.
struct PatternShape {
  bool ok = false;  // first piece a literal of 1..100, pieces inside the length,
                    // every gap followed by a literal of at least 1 byte
  int gaps = 0;
  int span = 0;     // most bytes a match can cover
};
PatternShape pattern_shape(const uint8_t* pat);

void record_hit(virus_sig* entry);

// Adds delta to each of len bytes while copying src to dst (may be equal).
void bias_transform(uint8_t* dst, const uint8_t* src, size_t len, uint8_t delta);
inline void bias_buffer(uint8_t* buf, size_t len) { bias_transform(buf, buf, len, kPatternBias); }
inline void unbias_buffer(uint8_t* buf, size_t len) {
  bias_transform(buf, buf, len, static_cast<uint8_t>(-kPatternBias));
}
inline void bias_copy(uint8_t* dst, const uint8_t* src, size_t len) {
  bias_transform(dst, src, len, kPatternBias);
}
inline void unbias_copy(uint8_t* dst, const uint8_t* src, size_t len) {
  bias_transform(dst, src, len, static_cast<uint8_t>(-kPatternBias));
}

}  // namespace scan
