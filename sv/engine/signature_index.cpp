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
// Where the processor has AVX2 or AVX-512, eight or sixteen positions are
// hashed and filtered at a time; the positions that pass are probed in
// order, so the results are the plain loop's.
#include <cstring>

#include "control/job.h"
#include "engine/signature_scan.h"
#include "engine/signatures.h"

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

constexpr int kFilterWordBits = 15;  // 32,768 words: 128 KB of filter
constexpr uint32_t kFilterWords = uint32_t{1} << kFilterWordBits;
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

inline uint32_t filterWordOf(uint32_t key) {
  return cellHash(key) >> (32 - kFilterWordBits);
}

inline uint32_t filterBitsOf(uint32_t key) {
  uint32_t hash = key * kBitsMultiplier;
  return uint32_t{1} << (hash >> 27) | uint32_t{1} << ((hash >> 22) & 31) |
         uint32_t{1} << ((hash >> 17) & 31);
}

inline bool filterHas(const uint32_t* filter, uint32_t key) {
  uint32_t bits = filterBitsOf(key);
  return (filter[filterWordOf(key)] & bits) == bits;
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
  const uint32_t* filter;   // kFilterWords words: see filterHas
  const IndexEntry* table;  // 2^tableBits cells, at most half used; empty: no record
  int tableBits;
};

namespace {

// One scan of a region through the index.
struct IndexedScan {
  const SignatureSet& set;
  const uint8_t* region;
  const uint8_t* end;
  Hits& hits;
  const uint8_t* secondRegion;
  size_t secondLength;

  // Probes the position p whose key passed the filter; true when the scan
  // is over (maxIds found).
  bool passed(const uint8_t* p, uint32_t key) const;
  // The plain loop over positions from..last (last = end - keyLength).
  int scanPlain(const uint8_t* from) const;
#if VELTRA_VECTOR_SCAN
  int scanAvx2() const;
  int scanAvx512() const;
#endif
};

// The first record of key's run of table cells that matches at `at`, or 0.
// Kept out of line so the per-position loops keep their values in registers.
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

// Per position: one key and one filter test; only passed positions look
// further.
int IndexedScan::scanPlain(const uint8_t* from) const {
  const uint32_t* filter = set.index->filter;
  const size_t lead = leadLength(set);
  const uint8_t* last = end - set.keyLength;  // keyLength >= lead
  for (const uint8_t* p = from; p <= last; ++p) {
    uint32_t key = keyAt(p, lead);
    if (filterHas(filter, key) && passed(p, key)) break;
  }
  return hits.found;
}

#if VELTRA_VECTOR_SCAN
// The bytes of each lane's key, four positions to a 128-bit lane: the
// lane's bytes 0-3, 1-4, 2-5 and 3-6.
#define VELTRA_KEY_BYTES 0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6

// Keys not four bytes long keep only their low bytes.
inline uint32_t keyMask(size_t lead) {
  return lead >= 4 ? ~uint32_t{0} : (uint32_t{1} << (8 * lead)) - 1;
}

// The bytes a step of `positions` positions needs from its first one: its
// last position's whole key (up to keyLength bytes), and its loads.
inline size_t stepBytes(size_t positions, size_t loads, size_t keyLength) {
  return positions - 1 + keyLength > loads ? positions - 1 + keyLength : loads;
}

// Eight positions per step: their keys from one 16-byte load, their hashes,
// one gather of the filter words.
[[gnu::target("avx2")]] int IndexedScan::scanAvx2() const {
  const auto* filter = reinterpret_cast<const int*>(set.index->filter);
  const size_t lead = leadLength(set);
  const size_t need = stepBytes(8, 16, set.keyLength);
  const __m256i keyBytes = _mm256_setr_epi8(VELTRA_KEY_BYTES, VELTRA_KEY_BYTES);
  const __m256i laneOffset =
      _mm256_setr_epi32(0, 0, 0, 0, 0x04040404, 0x04040404, 0x04040404, 0x04040404);
  const __m256i byteIndex = _mm256_add_epi8(keyBytes, laneOffset);
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(keyMask(lead)));
  const __m256i hashMultiplier = _mm256_set1_epi32(static_cast<int>(kHashMultiplier));
  const __m256i bitsMultiplier = _mm256_set1_epi32(static_cast<int>(kBitsMultiplier));
  const __m256i low5 = _mm256_set1_epi32(31);
  const __m256i one = _mm256_set1_epi32(1);
  const uint8_t* p = region;
  for (; static_cast<size_t>(end - p) >= need; p += 8) {
    const __m256i bytes =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256i keys = _mm256_and_si256(_mm256_shuffle_epi8(bytes, byteIndex), mask);
    const __m256i hash = _mm256_mullo_epi32(keys, hashMultiplier);
    const __m256i bits = _mm256_mullo_epi32(keys, bitsMultiplier);
    const __m256i word =
        _mm256_i32gather_epi32(filter, _mm256_srli_epi32(hash, 32 - kFilterWordBits), 4);
    const __m256i a = _mm256_srlv_epi32(word, _mm256_srli_epi32(bits, 27));
    const __m256i b = _mm256_srlv_epi32(word, _mm256_and_si256(_mm256_srli_epi32(bits, 22), low5));
    const __m256i c = _mm256_srlv_epi32(word, _mm256_and_si256(_mm256_srli_epi32(bits, 17), low5));
    const __m256i all = _mm256_and_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, one));
    auto pass =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(all, 31))));
    for (; pass != 0; pass &= pass - 1) {
      const uint8_t* at = p + __builtin_ctz(pass);
      if (passed(at, keyAt(at, lead))) return hits.found;
    }
  }
  return scanPlain(p);
}

// Sixteen positions per step: their keys from four 16-byte loads, their
// hashes, one gather of the filter words.
[[gnu::target("avx512f,avx512bw")]] int IndexedScan::scanAvx512() const {
  const auto* filter = reinterpret_cast<const int*>(set.index->filter);
  const size_t lead = leadLength(set);
  const size_t need = stepBytes(16, 28, set.keyLength);
  const __m512i byteIndex = _mm512_broadcast_i32x4(_mm_setr_epi8(VELTRA_KEY_BYTES));
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(keyMask(lead)));
  const __m512i hashMultiplier = _mm512_set1_epi32(static_cast<int>(kHashMultiplier));
  const __m512i bitsMultiplier = _mm512_set1_epi32(static_cast<int>(kBitsMultiplier));
  const __m512i low5 = _mm512_set1_epi32(31);
  const __m512i one = _mm512_set1_epi32(1);
  auto load = [](const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const uint8_t* p = region;
  for (; static_cast<size_t>(end - p) >= need; p += 16) {
    __m512i bytes = _mm512_castsi128_si512(load(p));
    bytes = _mm512_inserti32x4(bytes, load(p + 4), 1);
    bytes = _mm512_inserti32x4(bytes, load(p + 8), 2);
    bytes = _mm512_inserti32x4(bytes, load(p + 12), 3);
    const __m512i keys = _mm512_and_si512(_mm512_shuffle_epi8(bytes, byteIndex), mask);
    const __m512i hash = _mm512_mullo_epi32(keys, hashMultiplier);
    const __m512i bits = _mm512_mullo_epi32(keys, bitsMultiplier);
    const __m512i word =
        _mm512_i32gather_epi32(_mm512_srli_epi32(hash, 32 - kFilterWordBits), filter, 4);
    const __m512i a = _mm512_srlv_epi32(word, _mm512_srli_epi32(bits, 27));
    const __m512i b = _mm512_srlv_epi32(word, _mm512_and_si512(_mm512_srli_epi32(bits, 22), low5));
    const __m512i c = _mm512_srlv_epi32(word, _mm512_and_si512(_mm512_srli_epi32(bits, 17), low5));
    // a & b & c, tested against 1.
    unsigned pass = _mm512_test_epi32_mask(_mm512_ternarylogic_epi32(a, b, c, 0x80), one);
    for (; pass != 0; pass &= pass - 1) {
      const uint8_t* at = p + __builtin_ctz(pass);
      if (passed(at, keyAt(at, lead))) return hits.found;
    }
  }
  return scanPlain(p);
}
#undef VELTRA_KEY_BYTES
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
  size_t total = 0;
  for (size_t b = 0; b < set.bucketCount; ++b) {
    for (const SignatureRecord* r = set.buckets[b]; r != nullptr; r = r->next) ++total;
  }
  int tableBits = kMinTableBits;
  while (tableBits < 31 && (size_t{1} << tableBits) < 2 * total) ++tableBits;
  const size_t cells = size_t{1} << tableBits;
  size_t size =
      sizeof(SignatureIndex) + sizeof(IndexEntry) * cells + sizeof(uint32_t) * kFilterWords;
  auto* memory = static_cast<uint8_t*>(arenaAlloc(size, nullptr));
  if (memory == nullptr) return;  // scans walk the chains
  auto* index = reinterpret_cast<SignatureIndex*>(memory);
  auto* table = reinterpret_cast<IndexEntry*>(index + 1);
  auto* filter = reinterpret_cast<uint32_t*>(table + cells);
  std::memset(filter, 0, sizeof(uint32_t) * kFilterWords);
  for (size_t i = 0; i < cells; ++i) table[i] = IndexEntry{0, 0, nullptr};
  // Linear probing in chain order: records of one hash meet in chain order
  // along their run.
  for (size_t b = 0; b < set.bucketCount; ++b) {
    for (const SignatureRecord* r = set.buckets[b]; r != nullptr; r = r->next) {
      // length >= keyLength >= 2
      uint32_t key = keyAt(r->bytes, leadLength(set));
      filter[filterWordOf(key)] |= filterBitsOf(key);
      size_t cell = cellHash(key) >> (32 - tableBits);
      while (table[cell].record != nullptr) cell = (cell + 1) & (cells - 1);
      uint32_t shown = r->length < 4 ? r->length : 4;
      uint32_t mask = ~uint32_t{0} << (8 * (4 - shown));
      table[cell] = IndexEntry{headAt(r->bytes, r->length) & mask, mask, r};
    }
  }
  *index = SignatureIndex{filter, table, tableBits};
  set.index = index;
}

}  // namespace sv
