// The signature matcher: first-byte index, buffer scan, pattern pieces.
#include "scan/signatures/matcher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace scan {

uint32_t active_kind_mask = 0;

namespace {

struct Node {
  Node* next;
  virus_sig* entry;
  uint32_t head;       // the first literal's first 4 bytes (fewer: zero-padded)
  uint32_t head_mask;  // which bytes of head are the literal's
  uint16_t gaps;       // the pattern's gap pieces, for the match memo
  uint16_t width;      // the pattern's span + 1
};

// Compares up to 4 leading bytes in the node itself, so most chain
// members are passed over without reading their entry and pattern.
bool head_differs(const Node& node, const uint8_t* pos, ptrdiff_t remaining) {
  if (remaining < 4) return false;
  uint32_t word;
  std::memcpy(&word, pos, 4);
  return (word & node.head_mask) != node.head;
}

Node make_node(Node* next, virus_sig* entry, const PatternShape& shape) {
  const uint8_t* literal = entry->pat + 1;
  uint8_t head[4] = {};
  uint8_t mask[4] = {};
  for (int i = 0; i < 4 && i < literal[0]; ++i) {
    head[i] = literal[1 + i];
    mask[i] = 0xFF;
  }
  Node node{next, entry, 0, 0, static_cast<uint16_t>(shape.gaps),
            static_cast<uint16_t>(shape.span + 1)};
  std::memcpy(&node.head, head, 4);
  std::memcpy(&node.head_mask, mask, 4);
  return node;
}

constexpr int kTripleShift = 18;
constexpr size_t kTripleBits = size_t{1} << kTripleShift;

unsigned triple_key(uint8_t a, uint8_t b, uint8_t c) {
  const uint32_t x = static_cast<uint32_t>(a) << 16 | static_cast<uint32_t>(b) << 8 | c;
  return (x * 2654435761u) >> (32 - kTripleShift);
}

struct SigIndex {
  int shift = 0;
  int class_count = 0;
  uint32_t active_filter = 0;
  uint8_t prefilter[kMaxClasses][256] = {};
  // Per class, the (first byte, second byte) pairs some entry's first
  // literal can start with (every second byte for a one-byte literal): with
  // many entries nearly every first byte starts a chain, few pairs do.
  uint64_t pairs[kMaxClasses][65536 / 64] = {};
  uint64_t any_pairs[65536 / 64] = {};  // the pairs of every class
  // The first three bytes of every class's entries, hashed (every third
  // byte for a two-byte literal); used only when no first literal is
  // shorter than two bytes.
  uint64_t triples[kTripleBits / 64] = {};
  bool use_triples = true;

  Node** byte_slots[256] = {};  // class_count chain heads per first byte, or null
  std::unique_ptr<Node*[]> slots;
  std::unique_ptr<Node[]> nodes;
};

SigIndex g_index;

void add_pair(int cls, uint8_t first, uint8_t second) {
  const unsigned pair = first * 256u + second;
  g_index.pairs[cls][pair / 64] |= uint64_t{1} << (pair % 64);
  g_index.any_pairs[pair / 64] |= uint64_t{1} << (pair % 64);
}

void add_triples(const uint8_t* literal) {
  if (literal[0] < 2) {
    g_index.use_triples = false;
    return;
  }
  const int first = literal[0] >= 3 ? literal[3] : 0;
  const int last = literal[0] >= 3 ? literal[3] : 255;
  for (int c = first; c <= last; ++c) {
    const unsigned key = triple_key(literal[1], literal[2], static_cast<uint8_t>(c));
    g_index.triples[key / 64] |= uint64_t{1} << (key % 64);
  }
}

bool triple_possible(const uint8_t* at) {
  const unsigned key = triple_key(at[0], at[1], at[2]);
  return (g_index.triples[key / 64] >> (key % 64)) & 1;
}

bool pair_possible(const uint64_t* pairs, uint8_t first, uint8_t second) {
  const unsigned pair = first * 256u + second;
  return (pairs[pair / 64] >> (pair % 64)) & 1;
}

// Stamps of the match memo, shared by the index and search_pattern; sized
// when an index is built or a larger pattern is searched, never while scanning.
std::unique_ptr<uint32_t[]> g_stamps;
size_t g_stamp_count = 0;
MatchMemo g_memo;

bool reserve_stamps(size_t count) {
  if (count <= g_stamp_count) return true;
  std::unique_ptr<uint32_t[]> stamps(new (std::nothrow) uint32_t[count]());
  if (!stamps) return false;
  g_stamps = std::move(stamps);
  g_stamp_count = count;
  g_memo.stamps = g_stamps.get();
  g_memo.capacity = count;
  g_memo.epoch = 0;
  return true;
}

// Filter applied to the active kind mask for each class number.
uint32_t class_filter(int cls) {
  switch (cls) {
    case 5: return sigflag::kExeEntry;
    case 6: return sigflag::kComEntry;
    case 7: return sigflag::kExeEntry | sigflag::kExeLongEntry;
    default: return ~(sigflag::kExeEntry | sigflag::kComEntry | sigflag::kExeLongEntry);
  }
}

bool memo_failed(const MatchMemo* memo, int gap, const uint8_t* pos) {
  if (memo == nullptr || static_cast<size_t>(gap) >= memo->gaps) return false;
  size_t at = static_cast<size_t>(pos - memo->origin);
  return at < memo->width && memo->stamps[gap * memo->width + at] == memo->epoch;
}

void memo_mark(MatchMemo* memo, int gap, const uint8_t* pos) {
  if (memo == nullptr || static_cast<size_t>(gap) >= memo->gaps) return;
  size_t at = static_cast<size_t>(pos - memo->origin);
  if (at < memo->width) memo->stamps[gap * memo->width + at] = memo->epoch;
}

int rest(int n, const uint8_t* piece, ptrdiff_t remaining, const uint8_t* pos, MatchMemo* memo,
         int gap_no) {
  for (;;) {
    if (n < 0) return kNegativePieces;
    if (remaining < 0) return -1;
    if (n == 0) return 0;
    if (remaining == 0) return -1;
    const uint8_t code = *piece;
    if (code > kSkipBase) {
      pos += code - kSkipBase;
      remaining -= code - kSkipBase;
      ++piece;
      --n;
      continue;
    }
    if (code > kGapBase) {
      // Every occurrence of the next literal within the gap, nearest first.
      ptrdiff_t g = code - kGapBase;
      const uint8_t* literal = piece + 1;
      const ptrdiff_t length = literal[0];
      for (;;) {
        ptrdiff_t k = find_literal(literal, std::min(length + g, remaining), pos);
        if (k < 0) return -1;
        const uint8_t* next = pos + k + length;
        if (!memo_failed(memo, gap_no, next)) {
          int r = rest(n - 2, literal + 1 + length, remaining - k - length, next, memo, gap_no + 1);
          if (r != -1) return r;
          memo_mark(memo, gap_no, next);
        }
        g -= k + 1;
        remaining -= k + 1;
        pos += k + 1;
      }
    }
    if (remaining < code || std::memcmp(pos, piece + 1, code) != 0) return -1;
    pos += code;
    remaining -= code;
    piece += 1 + code;
    --n;
  }
}

uint32_t match_at(const uint8_t* pos, ptrdiff_t remaining, const Node* chain) {
  uint32_t result = 0;
  for (const Node* node = chain; node != nullptr; node = node->next) {
    if (head_differs(*node, pos, remaining)) continue;
    virus_sig* entry = node->entry;
    if ((entry->flags & g_index.active_filter) == 0) continue;
    const uint8_t* pat = entry->pat;
    const uint8_t d = pat[1];
    if (remaining < d || std::memcmp(pos, pat + 2, d) != 0) continue;
    bool hit = pat[0] == 1;
    if (!hit) {
      MatchMemo* memo = nullptr;
      if (node->gaps != 0) {
        memo = &g_memo;
        memo->gaps = node->gaps;
        memo->width = node->width;
        memo->begin(pos + d);
      }
      hit = rest(pat[0] - 1, pat + 2 + d, remaining - d, pos + d, memo, 0) == 0;
    }
    if (hit) {
      result |= entry->flags;
      record_hit(entry);
    }
  }
  return result;
}

bool usable(const virus_sig& entry, uint32_t select_mask) {
  return (entry.flags & select_mask) != 0 && entry.pat[0] != 0;
}

struct Counts {
  size_t nodes = 0;
  size_t slots = 0;
  size_t stamps = 0;
  // Members per chain (class, first byte): each chain's nodes are laid out
  // together, head first, so a chain walk reads memory in order.
  uint32_t chain[kMaxClasses][256] = {};
};

int count_index(const virus_sig* list, uint32_t select_mask, const uint32_t* class_values,
                int class_count, Counts& counts) {
  bool seen[256] = {};
  for (const virus_sig* e = list; e->pat != nullptr; ++e) {
    if (!usable(*e, select_mask)) continue;
    PatternShape shape = pattern_shape(e->pat);
    if (!shape.ok) return kBadFirstPieceCount;
    const uint8_t v = e->pat[2];
    for (int c = 0; c < class_count; ++c) {
      if ((e->flags & class_values[c]) != class_values[c]) continue;
      ++counts.nodes;
      ++counts.chain[c][v];
    }
    counts.stamps = std::max(counts.stamps, static_cast<size_t>(shape.gaps) * (shape.span + 1));
    if (!seen[v]) {
      seen[v] = true;
      counts.slots += class_count;
    }
  }
  return 0;
}

int insert_index(virus_sig* list, const uint32_t* class_values, int class_count, Counts& left) {
  Node** slot = g_index.slots.get();
  size_t end[kMaxClasses][256];  // one past each chain's free nodes
  size_t at = 0;
  for (int c = 0; c < class_count; ++c) {
    for (int v = 0; v < 256; ++v) end[c][v] = at += left.chain[c][v];
  }
  for (int c = 0; c < class_count; ++c) {
    for (virus_sig* e = list; e->pat != nullptr; ++e) {
      if ((e->flags & class_values[c]) != class_values[c] || e->pat[0] == 0) continue;
      PatternShape shape = pattern_shape(e->pat);
      if (!shape.ok) return kBadFirstPieceInsert;
      const uint8_t v = e->pat[2];
      if (g_index.byte_slots[v] == nullptr) {
        if (left.slots < static_cast<size_t>(class_count)) return kSlotsExhausted;
        g_index.byte_slots[v] = slot;
        slot += class_count;
        left.slots -= class_count;
      }
      g_index.prefilter[c][v] |= static_cast<uint8_t>(e->flags >> g_index.shift);
      add_triples(e->pat + 1);
      if (e->pat[1] >= 2) {
        add_pair(c, v, e->pat[3]);
      } else {
        for (int w = 0; w < 256; ++w) add_pair(c, v, static_cast<uint8_t>(w));
      }
      if (left.nodes == 0 || left.chain[c][v] == 0) return kNodesExhausted;
      --left.nodes;
      --left.chain[c][v];
      Node* node = g_index.nodes.get() + --end[c][v];
      *node = make_node(g_index.byte_slots[v][c], e, shape);
      g_index.byte_slots[v][c] = node;
    }
  }
  return 0;
}

}  // namespace

void MatchMemo::begin(const uint8_t* start) {
  origin = start;
  if (++epoch == 0) {
    std::fill(stamps, stamps + capacity, 0u);
    epoch = 1;
  }
}

int build_sig_index(virus_sig* list, uint32_t select_mask, int shift,
                    const uint32_t* class_values, int class_count) {
  if (class_count > kMaxClasses) return kTooManyClasses;
  Counts counts;
  if (int rc = count_index(list, select_mask, class_values, class_count, counts)) return rc;
  g_index.nodes.reset();
  g_index.slots.reset();
  g_index.nodes.reset(new (std::nothrow) Node[std::max<size_t>(counts.nodes, 1)]);
  g_index.slots.reset(new (std::nothrow) Node*[std::max<size_t>(counts.slots, 1)]());
  if (!g_index.nodes || !g_index.slots || !reserve_stamps(counts.stamps)) return kOutOfMemory;
  std::fill(std::begin(g_index.byte_slots), std::end(g_index.byte_slots), nullptr);
  std::memset(g_index.prefilter, 0, sizeof g_index.prefilter);
  std::memset(g_index.pairs, 0, sizeof g_index.pairs);
  std::memset(g_index.any_pairs, 0, sizeof g_index.any_pairs);
  std::memset(g_index.triples, 0, sizeof g_index.triples);
  g_index.use_triples = true;
  g_index.shift = shift;
  g_index.class_count = class_count;
  if (int rc = insert_index(list, class_values, class_count, counts)) return rc;
  if (counts.slots != 0) return kSlotsLeft;
  if (counts.nodes != 0) return kNodesLeft;
  return 0;
}

uint32_t scan_buffer(const uint8_t* buf, size_t len, int cls) {
  if (cls < 0 || cls >= g_index.class_count) return 0;
  g_index.active_filter = active_kind_mask & class_filter(cls);
  const uint8_t e = static_cast<uint8_t>(g_index.active_filter >> g_index.shift);
  if (e == 0) return 0;
  const uint8_t* prefilter = g_index.prefilter[cls];
  const uint64_t* pairs = g_index.pairs[cls];
  uint32_t result = 0;
  for (size_t i = 0; i + 1 < len; ++i) {
    const uint8_t v = buf[i];
    if (!pair_possible(pairs, v, buf[i + 1]) || (prefilter[v] & e) == 0) continue;
    result |= match_at(buf + i, static_cast<ptrdiff_t>(len - i), g_index.byte_slots[v][cls]);
  }
  // The last byte has no second byte to check: only one-byte literals fit.
  if (len != 0 && (prefilter[buf[len - 1]] & e) != 0)
    result |= match_at(buf + len - 1, 1, g_index.byte_slots[buf[len - 1]][cls]);
  return result;
}

namespace {

// A request ready to be tried: its stretch of the buffer and its class's
// tables.
struct Pending {
  size_t start, end;
  int cls;
  uint32_t filter;
  uint8_t e;
};

// Position i of buf for every pending request that covers it.  A request's
// last byte has no second byte of its own, so its pair is not checked.
uint32_t try_requests(const uint8_t* buf, size_t i, const Pending* pending, size_t count) {
  uint32_t result = 0;
  const uint8_t v = buf[i];
  for (size_t r = 0; r < count; ++r) {
    const Pending& p = pending[r];
    if (i < p.start || i >= p.end || (g_index.prefilter[p.cls][v] & p.e) == 0) continue;
    if (i + 1 < p.end && !pair_possible(g_index.pairs[p.cls], v, buf[i + 1])) continue;
    g_index.active_filter = p.filter;
    result |= match_at(buf + i, static_cast<ptrdiff_t>(p.end - i), g_index.byte_slots[v][p.cls]);
  }
  return result;
}

}  // namespace

void scan_requests(const uint8_t* buf, const ScanRequest* requests, size_t count) {
  Pending pending[16];
  size_t n = 0;
  size_t lo = SIZE_MAX;
  size_t hi = 0;
  for (size_t r = 0; r < count; ++r) {
    const ScanRequest& q = requests[r];
    if (q.cls < 0 || q.cls >= g_index.class_count || q.length == 0) continue;
    const uint32_t filter = q.kind_mask & class_filter(q.cls);
    const uint8_t e = static_cast<uint8_t>(filter >> g_index.shift);
    if (e == 0) continue;
    if (n == std::size(pending)) {  // more than one pass holds: the rest alone
      const uint32_t saved = active_kind_mask;
      active_kind_mask = q.kind_mask;
      scan_buffer(buf + q.start, q.length, q.cls);
      active_kind_mask = saved;
      continue;
    }
    pending[n++] = {q.start, q.start + q.length, q.cls, filter, e};
    lo = std::min(lo, q.start);
    hi = std::max(hi, q.start + q.length);
  }
  if (n == 0) return;
  // Every class's pairs are among any_pairs, and its first three bytes
  // among the triples: a position whose bytes are not there starts no
  // entry of any request.  A request ending one or two bytes later cannot
  // hold a literal the third byte would rule out, so the bytes past it
  // only let more positions through.
  size_t i = lo;
  if (g_index.use_triples) {
    for (; i + 2 < hi; ++i) {
      if (pair_possible(g_index.any_pairs, buf[i], buf[i + 1]) && triple_possible(buf + i)) {
        try_requests(buf, i, pending, n);
      }
    }
  }
  for (; i + 1 < hi; ++i) {
    if (pair_possible(g_index.any_pairs, buf[i], buf[i + 1])) try_requests(buf, i, pending, n);
  }
  try_requests(buf, hi - 1, pending, n);
}

ptrdiff_t find_literal(const uint8_t* literal, ptrdiff_t window, const uint8_t* start) {
  const ptrdiff_t length = literal[0];
  if (length > window) return -1;
  if (length == 0) return 0;
  const uint8_t* last = start + (window - length);
  for (const uint8_t* p = start; p <= last; ++p) {
    p = static_cast<const uint8_t*>(std::memchr(p, literal[1], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return -1;
    if (std::memcmp(p, literal + 1, static_cast<size_t>(length)) == 0) return p - start;
  }
  return -1;
}

int match_rest(int n, const uint8_t* piece, ptrdiff_t remaining, const uint8_t* pos,
               MatchMemo* memo) {
  return rest(n, piece, remaining, pos, memo, 0);
}

ptrdiff_t search_pattern(const uint8_t* pat, const uint8_t* buf, size_t len) {
  const PatternShape shape = pattern_shape(pat);
  if (!shape.ok) return -1;
  const size_t stamps = static_cast<size_t>(shape.gaps) * (shape.span + 1);
  MatchMemo* memo = shape.gaps != 0 && reserve_stamps(stamps) ? &g_memo : nullptr;
  const uint8_t* first = pat + 1;
  const ptrdiff_t length = first[0];
  const uint8_t* q = buf;
  ptrdiff_t room = static_cast<ptrdiff_t>(len);
  for (;;) {
    ptrdiff_t k = find_literal(first, room, q);
    if (k < 0) return -1;
    if (pat[0] == 1) return (q + k) - buf;
    if (memo != nullptr) {
      memo->gaps = static_cast<size_t>(shape.gaps);
      memo->width = static_cast<size_t>(shape.span) + 1;
      memo->begin(q + k + length);
    }
    if (rest(pat[0] - 1, first + 1 + length, room - k - length, q + k + length, memo, 0) != -1) {
      return (q + k) - buf;
    }
    q += k + 1;
    room -= k + 1;
  }
}

PatternShape pattern_shape(const uint8_t* pat) {
  PatternShape shape;
  const int end = pat[-1] - 1;  // bytes from pat (pc and pieces)
  if (end < 1 || pat[0] == 0) return shape;
  const int pc = pat[0];
  int p = 1;
  for (int i = 0; i < pc; ++i) {
    if (p >= end) return shape;
    const int code = pat[p];
    if (code <= kMaxLiteral) {
      if (i == 0 && code == 0) return shape;
      p += 1 + code;
      if (p > end) return shape;
      shape.span += code;
      continue;
    }
    if (code <= kSkipBase) {
      const bool literal_follows = i + 1 < pc && p + 1 < end && pat[p + 1] >= 1 &&
                                   pat[p + 1] <= kMaxLiteral;
      if (i == 0 || !literal_follows) return shape;
      ++shape.gaps;
      shape.span += code - kGapBase;
    } else {
      if (i == 0) return shape;
      shape.span += code - kSkipBase;
    }
    ++p;
  }
  shape.ok = true;
  return shape;
}

void record_hit(virus_sig* entry) { entry->flags |= sigflag::kFound; }

void bias_transform(uint8_t* dst, const uint8_t* src, size_t len, uint8_t delta) {
  for (size_t i = 0; i < len; ++i) dst[i] = static_cast<uint8_t>(src[i] + delta);
}

}  // namespace scan
