// Hashed signature sets: sorted bucket chains keyed by the sum of a
// pattern's first keyLength bytes, the scan index built from them once they
// are loaded, and the rolling-sum region scan.
#include "engine/signatures.h"

#include <cstring>

#include "control/job.h"

namespace sv {
namespace {

uint16_t keySum(const uint8_t* bytes, uint16_t keyLength) {
  uint16_t sum = 0;
  for (uint16_t i = 0; i < keyLength; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  return sum;
}

// Unsigned bytewise comparison over the shorter length.
int comparePrefix(const uint8_t* a, uint16_t aLength, const uint8_t* b, uint16_t bLength) {
  uint16_t shorter = aLength < bLength ? aLength : bLength;
  return shorter == 0 ? 0 : std::memcmp(a, b, shorter);
}

SignatureRecord* newRecord(const uint8_t* pattern, uint16_t length, uint16_t virusId,
                           const SubPatternSpec* subpatterns, int subpatternCount,
                           uint32_t* budget) {
  auto* record =
      static_cast<SignatureRecord*>(arenaAlloc(sizeof(SignatureRecord) + length, budget));
  if (record == nullptr) return nullptr;
  auto* bytes = reinterpret_cast<uint8_t*>(record + 1);
  if (length > 0) std::memcpy(bytes, pattern, length);
  *record = SignatureRecord{nullptr, nullptr, length, virusId, bytes};
  SubPattern** tail = &record->subpatterns;
  for (int i = 0; i < subpatternCount; ++i) {
    const SubPatternSpec& spec = subpatterns[i];
    auto* sub = static_cast<SubPattern*>(arenaAlloc(sizeof(SubPattern) + spec.length, budget));
    if (sub == nullptr) return nullptr;  // the record never reaches the chain
    auto* subBytes = reinterpret_cast<uint8_t*>(sub + 1);
    if (spec.length > 0) std::memcpy(subBytes, spec.bytes, spec.length);
    *sub = SubPattern{nullptr, spec.length, spec.gap, subBytes};
    *tail = sub;
    tail = &sub->next;
  }
  return record;
}

// Tries each sub-pattern of record from position at, with remaining bytes
// there; leftmost fitting place, no backtracking.
bool matchSubPatterns(const SignatureRecord& record, const uint8_t* at, size_t remaining) {
  for (const SubPattern* sub = record.subpatterns; sub != nullptr; sub = sub->next) {
    size_t lo = sub->gap < 100 ? sub->gap : 0;
    size_t hi = sub->gap < 100 ? sub->gap : size_t{sub->gap} - 100;
    if (lo > remaining) return false;
    at += lo;
    remaining -= lo;
    bool found = false;
    for (size_t skip = 0; skip <= hi - lo && sub->length <= remaining - skip; ++skip) {
      if (sub->length == 0 || std::memcmp(at + skip, sub->bytes, sub->length) == 0) {
        at += skip + sub->length;
        remaining -= skip + sub->length;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// The whole record at `at`: primary pattern, then its sub-patterns after it
// (mode 0) or in the second region (mode 1).
bool recordMatches(const SignatureSet& set, const SignatureRecord& record, const uint8_t* at,
                   size_t remaining, const uint8_t* secondRegion, size_t secondLength) {
  if (record.length > remaining) return false;
  if (record.length > 0 && std::memcmp(at, record.bytes, record.length) != 0) return false;
  if (set.mode == 0) return matchSubPatterns(record, at + record.length, remaining - record.length);
  return matchSubPatterns(record, secondRegion, secondRegion != nullptr ? secondLength : 0);
}

// Identifiers found so far by one scan.
struct Hits {
  uint16_t* ids;
  int maxIds;
  int found;
  size_t* matchOffset;
};

// Stores a match; true once maxIds are stored.
bool addHit(Hits& hits, uint16_t id, size_t at) {
  if (hits.found == 0 && hits.matchOffset != nullptr) *hits.matchOffset = at;
  hits.ids[hits.found++] = id;
  return hits.found == hits.maxIds;
}

// The scan as the chains themselves give it: for sets without an index.
int scanChains(const SignatureSet& set, const uint8_t* region, size_t regionLength, Hits& hits,
               const uint8_t* secondRegion, size_t secondLength) {
  const size_t key = set.keyLength;
  uint16_t sum = keySum(region, set.keyLength);
  for (size_t at = 0; at + key <= regionLength; ++at) {
    const SignatureRecord* chain = set.buckets[sum % set.bucketCount];
    if (chain != nullptr) {
      uint16_t id =
          matchChain(set, chain, region + at, regionLength - at, secondRegion, secondLength);
      if (id != 0 && addHit(hits, id, at)) break;
    }
    // Roll the sum one byte on; never read past the region.
    if (at + key < regionLength) sum = static_cast<uint16_t>(sum + region[at + key] - region[at]);
  }
  return hits.found;
}

// --- The scan index -------------------------------------------------------
//
// A position can match a record only when its key sum (16 bits) and its first
// two bytes are the record's (every key is at least 2 bytes long in an
// indexed set).  A bit filter on a hash of those passes about one position in
// a hundred with 10,000 patterns.  A passed position looks up the records of
// that hash in an open-addressed table (one cache line, mostly) filled in
// chain order, rejecting on the first four bytes without touching a record.
// Records that can match at one position share the sum, hence the bucket,
// and meet in the order of their chain along their run of cells: the first
// that matches is the one the chain walk finds.

constexpr int kFilterBits = 20;  // 128 KB of filter
constexpr uint32_t kFilterWords = (uint32_t{1} << kFilterBits) / 64;
constexpr int kMinTableBits = 8;  // table cells: at least 256, at least twice the records

// The first two bytes at p as one load (in host order: the index is built
// and read the same way).
inline uint32_t firstTwoAt(const uint8_t* p) {
  uint16_t two;
  std::memcpy(&two, p, 2);
  return two;
}

// Hash of a key sum (shifted up by 16) and the first two bytes.  Its top
// bits pick the filter word and the table cell, its low six bits (a mix of
// the first byte's) the bit in the word.
inline uint32_t keyHash(uint32_t shiftedSum, uint32_t firstTwo) {
  return (shiftedSum | firstTwo) * 0x9E3779B1u;
}

inline bool filterHas(const uint64_t* filter, uint32_t hash) {
  return (filter[hash >> (32 - kFilterBits + 6)] >> (hash & 63)) & 1;
}

// First four bytes at `at`, the first one on top; zero past the region end.
inline uint32_t headAt(const uint8_t* at, size_t remaining) {
  if (remaining >= 4) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
  }
  uint32_t head = 0;
  for (size_t i = 0; i < 4; ++i) head = head << 8 | (i < remaining ? at[i] : 0);
  return head;
}

}  // namespace

// One record: its first four pattern bytes as headAt gives them, masked to
// the pattern's length.
struct IndexEntry {
  uint32_t head;
  uint32_t mask;
  const SignatureRecord* record;
};

struct SignatureIndex {
  const uint64_t* filter;   // kFilterWords words: see filterHas
  const IndexEntry* table;  // 2^tableBits cells, at most half used; empty: no record
  int tableBits;
};

namespace {

// The first record of hash's run of table cells that matches at `at`, or 0.
// Kept out of line so the per-position loop keeps its values in registers.
[[gnu::noinline]] uint16_t probeTable(const SignatureSet& set, uint32_t hash, const uint8_t* at,
                                      size_t remaining, const uint8_t* secondRegion,
                                      size_t secondLength) {
  const SignatureIndex& index = *set.index;
  const uint32_t cellMask = (uint32_t{1} << index.tableBits) - 1;
  uint32_t head = headAt(at, remaining);
  for (uint32_t cell = hash >> (32 - index.tableBits);; cell = (cell + 1) & cellMask) {
    const IndexEntry& entry = index.table[cell];
    if (entry.record == nullptr) return 0;
    if ((head & entry.mask) == entry.head &&
        recordMatches(set, *entry.record, at, remaining, secondRegion, secondLength)) {
      return entry.record->virusId;
    }
  }
}

// Per position: one add and one subtract of the rolling sum and one filter
// bit; only passed positions look further.
int scanIndexed(const SignatureSet& set, const uint8_t* region, size_t regionLength, Hits& hits,
                const uint8_t* secondRegion, size_t secondLength) {
  const uint64_t* filter = set.index->filter;
  const size_t key = set.keyLength;  // at least 2: p[1] is inside the region
  const uint8_t* end = region + regionLength;
  const uint8_t* last = end - key;
  // The key sum kept 16 bits up, where the hash takes it; the 16-bit wrap
  // of the sum falls out at the top.
  uint32_t shiftedSum = uint32_t{keySum(region, set.keyLength)} << 16;
  for (const uint8_t* p = region;; ++p) {
    uint32_t hash = keyHash(shiftedSum, firstTwoAt(p));
    if (filterHas(filter, hash)) {
      uint16_t id =
          probeTable(set, hash, p, static_cast<size_t>(end - p), secondRegion, secondLength);
      if (id != 0 && addHit(hits, id, static_cast<size_t>(p - region))) break;
    }
    if (p == last) break;
    shiftedSum += static_cast<uint32_t>(p[key] - p[0]) << 16;
  }
  return hits.found;
}

}  // namespace

void signatureSetInit(SignatureSet& set, uint16_t bucketCount) {
  set = SignatureSet{};
  set.bucketCount = bucketCount;
}

uint32_t signatureSetInsert(SignatureSet& set, const uint8_t* pattern, uint16_t length,
                            uint16_t virusId, const SubPatternSpec* subpatterns,
                            int subpatternCount, uint32_t* budget) {
  if (set.buckets == nullptr) {
    if (set.bucketCount == 0) return kInsertNoMemory;
    size_t size = sizeof(SignatureRecord*) * set.bucketCount;
    auto* memory = arenaAlloc(size, nullptr);
    if (memory == nullptr) return kInsertNoMemory;
    std::memset(memory, 0, size);
    set.buckets = static_cast<SignatureRecord**>(memory);
  }
  if (length < set.keyLength) return kInsertTooShort;
  uint16_t sum = keySum(pattern, set.keyLength);
  uint16_t bucket = sum % set.bucketCount;
  if (bucket == 0 && sum == 0) return 0;  // an all-zero key is never stored
  SignatureRecord* record =
      newRecord(pattern, length, virusId, subpatterns, subpatternCount, budget);
  if (record == nullptr) return kInsertNoMemory;
  // Ascending bytes; of two where one is a prefix of the other, the longer first.
  SignatureRecord** link = &set.buckets[bucket];
  while (*link != nullptr) {
    const SignatureRecord& old = **link;
    int order = comparePrefix(pattern, length, old.bytes, old.length);
    if (order < 0 || (order == 0 && length >= old.length)) break;
    link = &(*link)->next;
  }
  SignatureRecord* stop = *link;
  if (stop != nullptr && stop->length == length && subpatternCount == 0 &&
      comparePrefix(pattern, length, stop->bytes, stop->length) == 0) {
    return 0;  // duplicate
  }
  record->next = stop;
  *link = record;
  set.index = nullptr;                      // the chains changed: rebuild before use
  if (set.count < UINT16_MAX) ++set.count;  // only ever tested against 0
  return 0;
}

uint16_t matchChain(const SignatureSet& set, const SignatureRecord* chain, const uint8_t* at,
                    size_t remaining, const uint8_t* secondRegion, size_t secondLength) {
  for (const SignatureRecord* record = chain; record != nullptr; record = record->next) {
    if (record->length > remaining) continue;
    // The chain is sorted: a first byte below the pattern's ends the walk.
    if (record->length > 0 && at[0] != record->bytes[0]) {
      if (at[0] < record->bytes[0]) return 0;
      continue;
    }
    if (recordMatches(set, *record, at, remaining, secondRegion, secondLength)) {
      return record->virusId;
    }
  }
  return 0;
}

void signatureSetFinish(SignatureSet& set) {
  set.index = nullptr;
  if (set.buckets == nullptr || set.bucketCount == 0 || set.keyLength < 2) return;
  size_t total = 0;
  for (size_t b = 0; b < set.bucketCount; ++b) {
    for (const SignatureRecord* r = set.buckets[b]; r != nullptr; r = r->next) ++total;
  }
  int tableBits = kMinTableBits;
  while (tableBits < 31 && (size_t{1} << tableBits) < 2 * total) ++tableBits;
  const size_t cells = size_t{1} << tableBits;
  size_t size =
      sizeof(SignatureIndex) + sizeof(IndexEntry) * cells + sizeof(uint64_t) * kFilterWords;
  auto* memory = static_cast<uint8_t*>(arenaAlloc(size, nullptr));
  if (memory == nullptr) return;  // scans walk the chains
  auto* index = reinterpret_cast<SignatureIndex*>(memory);
  auto* table = reinterpret_cast<IndexEntry*>(index + 1);
  auto* filter = reinterpret_cast<uint64_t*>(table + cells);
  std::memset(filter, 0, sizeof(uint64_t) * kFilterWords);
  for (size_t i = 0; i < cells; ++i) table[i] = IndexEntry{0, 0, nullptr};
  // Linear probing in chain order: records of one hash meet in chain order
  // along their run.
  for (size_t b = 0; b < set.bucketCount; ++b) {
    for (const SignatureRecord* r = set.buckets[b]; r != nullptr; r = r->next) {
      // length >= keyLength >= 2
      uint32_t hash =
          keyHash(uint32_t{keySum(r->bytes, set.keyLength)} << 16, firstTwoAt(r->bytes));
      filter[hash >> (32 - kFilterBits + 6)] |= uint64_t{1} << (hash & 63);
      size_t cell = hash >> (32 - tableBits);
      while (table[cell].record != nullptr) cell = (cell + 1) & (cells - 1);
      uint32_t shown = r->length < 4 ? r->length : 4;
      uint32_t mask = ~uint32_t{0} << (8 * (4 - shown));
      table[cell] = IndexEntry{headAt(r->bytes, r->length) & mask, mask, r};
    }
  }
  *index = SignatureIndex{filter, table, tableBits};
  set.index = index;
}

int signatureScan(const SignatureSet& set, const uint8_t* region, size_t regionLength,
                  uint16_t* idsOut, int maxIds, const uint8_t* secondRegion, size_t secondLength,
                  size_t* matchOffset) {
  // A key of 0 bytes stores nothing, so an empty set covers it.
  if (set.buckets == nullptr || set.bucketCount == 0 || set.count == 0 || set.keyLength == 0 ||
      regionLength < set.keyLength || maxIds <= 0 || region == nullptr) {
    return 0;
  }
  Hits hits{idsOut, maxIds, 0, matchOffset};
  if (set.index != nullptr) {
    return scanIndexed(set, region, regionLength, hits, secondRegion, secondLength);
  }
  return scanChains(set, region, regionLength, hits, secondRegion, secondLength);
}

bool transitionMapAllows(const TransitionMap& map, const uint8_t* skeleton, int length) {
  for (int i = 1; i < length; ++i) {
    uint8_t a = skeleton[i - 1], b = skeleton[i];
    size_t at = size_t{b} * 4 + (a >> 6);
    // A map shorter than the bit index allows no pair.
    if (map.map == nullptr || at >= map.mapLength) return false;
    if ((map.map[at] & (0x80 >> (a & 7))) == 0) return false;
  }
  return true;
}

}  // namespace sv
