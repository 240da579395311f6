// Hashed signature sets: sorted bucket chains keyed by the sum of a
// pattern's first keyLength bytes, record matching, and the region scan
// (through the chains, or through the scan index of signature_index.cpp).
#include "sv/signatures/signatures.h"

#include <cstring>

#include "sv/core/arena.h"
#include "sv/core/job.h"
#include "sv/signatures/signature_scan.h"

namespace sv {
namespace {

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

}  // namespace

bool recordMatches(const SignatureSet& set, const SignatureRecord& record, const uint8_t* at,
                   size_t remaining, const uint8_t* secondRegion, size_t secondLength) {
  if (record.length > remaining) return false;
  if (record.length > 0 && std::memcmp(at, record.bytes, record.length) != 0) return false;
  if (set.mode == 0) return matchSubPatterns(record, at + record.length, remaining - record.length);
  return matchSubPatterns(record, secondRegion, secondRegion != nullptr ? secondLength : 0);
}

namespace {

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
