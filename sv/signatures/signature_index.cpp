// The scan index of a signature set, and the region scan through it.
//
// A record can match at a position only when its leading bytes (as many as
// its key has, at most four) are the position's; the chain walk, too, only
// ever finds such a record, and of those it finds the first in chain order.
// A filter on a hash of the leading bytes (three bits in one 32-bit word per
// record) passes few other positions.  A passed position looks up the
// records of that hash in an open-addressed table (one cache line, mostly)
// filled in chain order, rejecting on the first four bytes without touching
// a record.  Records that can match at one position share the key sum,
// hence the bucket, and meet in the order of their chain along their run of
// cells: the first that matches is the one the chain walk finds.
//
// When every record is at least four bytes long, the filter is not tested
// at every position but at every second one, on the block of three or four
// bytes there: a record starting at an odd position holds the block after
// it, one starting at an even position the block at it.  Both blocks of every
// record are in a second filter; a passed block tests its two positions
// against the first.  Half the tests, each as selective.
//
// Where the processor has AVX2 or AVX-512, eight or sixteen keys are hashed
// and filtered at a time; the keys that pass are followed in order, so the
// results are the plain loop's.
#include <cstdint>
#include <cstring>

#include "sv/core/arena.h"
#include "sv/core/job.h"
#include "sv/signatures/signature_scan.h"
#include "sv/signatures/signatures.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12's AVX-512 headers trip its own -Wuninitialized (GCC bug 105593).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define VELTRA_VECTOR_SCAN 1
#endif

namespace sv {

int vectorScanSupported() {
#if VELTRA_VECTOR_SCAN
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
    return kVectorAvx512;
  }
  if (__builtin_cpu_supports("avx2")) return kVectorAvx2;
#endif
  return kVectorNone;
}

int gVectorScan = vectorScanSupported();

namespace {

// Filter words: eight per record (four per key of the block filter), from
// 1,024 (4 KB) to 32,768 (128 KB): small sets keep their filters in the
// first-level cache.
constexpr int kMinFilterBits = 10;
constexpr int kMaxFilterBits = 15;
constexpr int kMinTableBits = 8;  // table cells: at least 256, at least twice the records
constexpr uint32_t kHashMultiplier = 0x9E3779B1u;  // filter word and table cell
constexpr uint32_t kBitsMultiplier = 0x85EBCA77u;  // the bits in the word

// The leading bytes of a position that its key takes: as many as every
// record of the set has, at most four.
inline size_t leadLength(const SignatureSet& set) {
  return set.keyLength < 4 ? set.keyLength : 4;
}

// The key of a position: its first `length` (2 to 4) bytes, the first one
// lowest.  Two multiplicative hashes of it: the top bits of the first pick
// the filter word and the table cell, the top fifteen bits of the second
// the three bits in the word.
inline uint32_t keyAt(const uint8_t* p, size_t length) {
  uint32_t key = 0;
  for (size_t i = 0; i < length; ++i) key |= uint32_t{p[i]} << (8 * i);
  return key;
}

inline uint32_t cellHash(uint32_t key) {
  return key * kHashMultiplier;
}

// filterBits: the filter has 2^filterBits words.
inline uint32_t filterWordOf(uint32_t key, int filterBits) {
  return cellHash(key) >> (32 - filterBits);
}

inline uint32_t filterBitsOf(uint32_t key) {
  uint32_t hash = key * kBitsMultiplier;
  return uint32_t{1} << (hash >> 27) | uint32_t{1} << ((hash >> 22) & 31) |
         uint32_t{1} << ((hash >> 17) & 31);
}

inline bool filterHas(const uint32_t* filter, int filterBits, uint32_t key) {
  uint32_t bits = filterBitsOf(key);
  return (filter[filterWordOf(key, filterBits)] & bits) == bits;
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
  const uint32_t* filter;   // 2^filterBits words, by position: see filterHas
  const IndexEntry* table;  // 2^tableBits cells, at most half used; empty: no record
  int tableBits;
  int filterBits;
  // Sampled scans (stride 2): the filter of every record's blocks at 0 and
  // 1, blockBytes long.  Stride 1: none, every position is tested.
  const uint32_t* blockFilter;
  int stride;
  int blockBytes;
};

namespace {

// One scan of a region through the index.  A unit is what one filter test
// covers: a position (stride 1), or a block at an even offset (stride 2).
struct IndexedScan {
  const SignatureSet& set;
  const uint8_t* region;
  const uint8_t* end;
  Hits& hits;
  const uint8_t* secondRegion;
  size_t secondLength;
  const SignatureIndex& index = *set.index;
  const size_t lead = leadLength(set);
  const uint8_t* last = end - set.keyLength;  // the last position; keyLength >= lead
  const size_t stride = static_cast<size_t>(index.stride);
  const size_t unitBytes = stride == 1 ? lead : static_cast<size_t>(index.blockBytes);
  const uint32_t* unitFilter = stride == 1 ? index.filter : index.blockFilter;
  // Bytes a unit needs inside the region to be tested.
  const size_t unitSpan = stride == 1 ? set.keyLength : unitBytes;

  // Probes the position p whose key passed the filter; true when the scan
  // is over (maxIds found).
  bool passed(const uint8_t* p, uint32_t key) const;
  // Follows the unit at u that passed its filter; true when the scan is over.
  bool unitPassed(const uint8_t* u) const;
  // The plain loop over the units from u on.
  int scanPlain(const uint8_t* u) const;
#if VELTRA_VECTOR_SCAN
  int scanAvx2() const;
  int scanAvx512() const;
#endif
};

// The first record of key's run of table cells that matches at `at`, or 0.
// Kept out of line so the per-unit loops keep their values in registers.
[[gnu::noinline]] uint16_t probeTable(const SignatureSet& set, uint32_t key, const uint8_t* at,
                                      size_t remaining, const uint8_t* secondRegion,
                                      size_t secondLength) {
  const SignatureIndex& index = *set.index;
  const uint32_t cellMask = (uint32_t{1} << index.tableBits) - 1;
  uint32_t head = headAt(at, remaining);
  for (uint32_t cell = cellHash(key) >> (32 - index.tableBits);; cell = (cell + 1) & cellMask) {
    const IndexEntry& entry = index.table[cell];
    if (entry.record == nullptr) return 0;
    if ((head & entry.mask) == entry.head &&
        recordMatches(set, *entry.record, at, remaining, secondRegion, secondLength)) {
      return entry.record->virusId;
    }
  }
}

bool IndexedScan::passed(const uint8_t* p, uint32_t key) const {
  uint16_t id = probeTable(set, key, p, static_cast<size_t>(end - p), secondRegion, secondLength);
  return id != 0 && addHit(hits, id, static_cast<size_t>(p - region));
}

// Units are followed in order, and a block's two positions (the one before
// it, then its own) come after those of the block before: positions are
// probed in order.
bool IndexedScan::unitPassed(const uint8_t* u) const {
  if (stride == 1) return passed(u, keyAt(u, lead));
  for (const uint8_t* p = u == region ? u : u - 1; p <= u && p <= last; ++p) {
    uint32_t key = keyAt(p, lead);
    if (filterHas(index.filter, index.filterBits, key) && passed(p, key)) return true;
  }
  return false;
}

// Per unit: one key and one filter test; only passed units look further.
int IndexedScan::scanPlain(const uint8_t* u) const {
  for (; static_cast<size_t>(end - u) >= unitSpan; u += stride) {
    if (filterHas(unitFilter, index.filterBits, keyAt(u, unitBytes)) && unitPassed(u)) break;
  }
  return hits.found;
}

#if VELTRA_VECTOR_SCAN
// Keys not four bytes long keep only their low bytes.
inline uint32_t keyMask(size_t length) {
  return length >= 4 ? ~uint32_t{0} : (uint32_t{1} << (8 * length)) - 1;
}

// The bytes a vector step of `units` units needs from its first one: its
// last unit's span, and its loads (one 16-byte load per four units).
inline size_t stepBytes(size_t units, size_t stride, size_t span) {
  size_t keys = (units - 1) * stride + span;
  size_t loads = (units / 4 - 1) * 4 * stride + 16;
  return keys > loads ? keys : loads;
}

// Where each of four units of a 128-bit lane finds its key's bytes in the
// lane's 16-byte load: stride 1, bytes 0-3, 1-4, 2-5, 3-6; stride 2, bytes
// 0-3, 2-5, 4-7, 6-9.
[[gnu::target("avx2")]] inline __m128i keyBytePattern(size_t stride) {
  return stride == 1 ? _mm_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6)
                     : _mm_setr_epi8(0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7, 8, 9);
}

inline __m128i load16(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Eight units per step: their keys from two 16-byte loads, their hashes,
// one gather of the filter words.
[[gnu::target("avx2")]] int IndexedScan::scanAvx2() const {
  const auto* filter = reinterpret_cast<const int*>(unitFilter);
  const size_t need = stepBytes(8, stride, unitSpan);
  const size_t laneStep = 4 * stride;
  const __m256i byteIndex = _mm256_broadcastsi128_si256(keyBytePattern(stride));
  const __m128i wordShift = _mm_cvtsi32_si128(32 - index.filterBits);
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(keyMask(unitBytes)));
  const __m256i hashMultiplier = _mm256_set1_epi32(static_cast<int>(kHashMultiplier));
  const __m256i bitsMultiplier = _mm256_set1_epi32(static_cast<int>(kBitsMultiplier));
  const __m256i low5 = _mm256_set1_epi32(31);
  const __m256i one = _mm256_set1_epi32(1);
  const uint8_t* u = region;
  for (; static_cast<size_t>(end - u) >= need; u += 8 * stride) {
    const __m256i bytes =
        _mm256_inserti128_si256(_mm256_castsi128_si256(load16(u)), load16(u + laneStep), 1);
    const __m256i keys = _mm256_and_si256(_mm256_shuffle_epi8(bytes, byteIndex), mask);
    const __m256i hash = _mm256_mullo_epi32(keys, hashMultiplier);
    const __m256i bits = _mm256_mullo_epi32(keys, bitsMultiplier);
    const __m256i word = _mm256_i32gather_epi32(filter, _mm256_srl_epi32(hash, wordShift), 4);
    const __m256i a = _mm256_srlv_epi32(word, _mm256_srli_epi32(bits, 27));
    const __m256i b = _mm256_srlv_epi32(word, _mm256_and_si256(_mm256_srli_epi32(bits, 22), low5));
    const __m256i c = _mm256_srlv_epi32(word, _mm256_and_si256(_mm256_srli_epi32(bits, 17), low5));
    const __m256i all = _mm256_and_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, one));
    auto pass =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(all, 31))));
    for (; pass != 0; pass &= pass - 1) {
      if (unitPassed(u + __builtin_ctz(pass) * stride)) return hits.found;
    }
  }
  return scanPlain(u);
}

// Sixteen units per step: their keys from four 16-byte loads, their hashes,
// one gather of the filter words.
[[gnu::target("avx512f,avx512bw")]] int IndexedScan::scanAvx512() const {
  const auto* filter = reinterpret_cast<const int*>(unitFilter);
  const size_t need = stepBytes(16, stride, unitSpan);
  const size_t laneStep = 4 * stride;
  const __m512i byteIndex = _mm512_broadcast_i32x4(keyBytePattern(stride));
  const __m128i wordShift = _mm_cvtsi32_si128(32 - index.filterBits);
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(keyMask(unitBytes)));
  const __m512i hashMultiplier = _mm512_set1_epi32(static_cast<int>(kHashMultiplier));
  const __m512i bitsMultiplier = _mm512_set1_epi32(static_cast<int>(kBitsMultiplier));
  const __m512i low5 = _mm512_set1_epi32(31);
  const __m512i one = _mm512_set1_epi32(1);
  const uint8_t* u = region;
  for (; static_cast<size_t>(end - u) >= need; u += 16 * stride) {
    __m512i bytes = _mm512_castsi128_si512(load16(u));
    bytes = _mm512_inserti32x4(bytes, load16(u + laneStep), 1);
    bytes = _mm512_inserti32x4(bytes, load16(u + 2 * laneStep), 2);
    bytes = _mm512_inserti32x4(bytes, load16(u + 3 * laneStep), 3);
    const __m512i keys = _mm512_and_si512(_mm512_shuffle_epi8(bytes, byteIndex), mask);
    const __m512i hash = _mm512_mullo_epi32(keys, hashMultiplier);
    const __m512i bits = _mm512_mullo_epi32(keys, bitsMultiplier);
    const __m512i word = _mm512_i32gather_epi32(_mm512_srl_epi32(hash, wordShift), filter, 4);
    const __m512i a = _mm512_srlv_epi32(word, _mm512_srli_epi32(bits, 27));
    const __m512i b = _mm512_srlv_epi32(word, _mm512_and_si512(_mm512_srli_epi32(bits, 22), low5));
    const __m512i c = _mm512_srlv_epi32(word, _mm512_and_si512(_mm512_srli_epi32(bits, 17), low5));
    // a & b & c, tested against 1.
    unsigned pass = _mm512_test_epi32_mask(_mm512_ternarylogic_epi32(a, b, c, 0x80), one);
    for (; pass != 0; pass &= pass - 1) {
      if (unitPassed(u + __builtin_ctz(pass) * stride)) return hits.found;
    }
  }
  return scanPlain(u);
}
#endif

}  // namespace

int scanIndexed(const SignatureSet& set, const uint8_t* region, size_t regionLength, Hits& hits,
                const uint8_t* secondRegion, size_t secondLength) {
  IndexedScan scan{set, region, region + regionLength, hits, secondRegion, secondLength};
#if VELTRA_VECTOR_SCAN
  if (gVectorScan >= kVectorAvx512) return scan.scanAvx512();
  if (gVectorScan >= kVectorAvx2) return scan.scanAvx2();
#endif
  return scan.scanPlain(region);
}

void signatureSetFinish(SignatureSet& set) {
  set.index = nullptr;
  if (set.buckets == nullptr || set.bucketCount == 0 || set.keyLength < 2) return;
  size_t total = 0, shortest = SIZE_MAX;
  for (size_t b = 0; b < set.bucketCount; ++b) {
    for (const SignatureRecord* r = set.buckets[b]; r != nullptr; r = r->next) {
      ++total;
      if (r->length < shortest) shortest = r->length;
    }
  }
  // Blocks at 0 and 1 must lie inside every record.
  const int stride = shortest >= 4 ? 2 : 1;
  const int blockBytes = shortest >= 5 ? 4 : 3;
  int tableBits = kMinTableBits;
  while (tableBits < 31 && (size_t{1} << tableBits) < 2 * total) ++tableBits;
  int filterBits = kMinFilterBits;
  while (filterBits < kMaxFilterBits && (size_t{1} << filterBits) < 8 * total) ++filterBits;
  const size_t cells = size_t{1} << tableBits;
  const size_t words = size_t{1} << filterBits;
  const size_t filters = stride == 2 ? 2 : 1;
  size_t size =
      sizeof(SignatureIndex) + sizeof(IndexEntry) * cells + sizeof(uint32_t) * words * filters;
  auto* memory = static_cast<uint8_t*>(arenaAlloc(size, nullptr));
  if (memory == nullptr) return;  // scans walk the chains
  auto* index = reinterpret_cast<SignatureIndex*>(memory);
  auto* table = reinterpret_cast<IndexEntry*>(index + 1);
  auto* filter = reinterpret_cast<uint32_t*>(table + cells);
  uint32_t* blockFilter = stride == 2 ? filter + words : nullptr;
  std::memset(filter, 0, sizeof(uint32_t) * words * filters);
  for (size_t i = 0; i < cells; ++i) table[i] = IndexEntry{0, 0, nullptr};
  // Linear probing in chain order: records of one hash meet in chain order
  // along their run.
  for (size_t b = 0; b < set.bucketCount; ++b) {
    for (const SignatureRecord* r = set.buckets[b]; r != nullptr; r = r->next) {
      // length >= keyLength >= 2
      uint32_t key = keyAt(r->bytes, leadLength(set));
      filter[filterWordOf(key, filterBits)] |= filterBitsOf(key);
      for (int at = 0; blockFilter != nullptr && at < 2; ++at) {
        uint32_t block = keyAt(r->bytes + at, static_cast<size_t>(blockBytes));
        blockFilter[filterWordOf(block, filterBits)] |= filterBitsOf(block);
      }
      size_t cell = cellHash(key) >> (32 - tableBits);
      while (table[cell].record != nullptr) cell = (cell + 1) & (cells - 1);
      uint32_t shown = r->length < 4 ? r->length : 4;
      uint32_t mask = ~uint32_t{0} << (8 * (4 - shown));
      table[cell] = IndexEntry{headAt(r->bytes, r->length) & mask, mask, r};
    }
  }
  *index = SignatureIndex{filter, table, tableBits, filterBits, blockFilter, stride, blockBytes};
  set.index = index;
}

}  // namespace sv
