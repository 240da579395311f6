// Shared by the two halves of the region scan: the chain walk and record
// matching (signatures.cpp) and the scan index (signature_index.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sv/signatures/signatures.h"

namespace sv {

// Sum of the first keyLength bytes, wrapping at 16 bits.
inline uint16_t keySum(const uint8_t* bytes, uint16_t keyLength) {
  uint16_t sum = 0;
  for (uint16_t i = 0; i < keyLength; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  return sum;
}

// Identifiers found so far by one scan.
struct Hits {
  uint16_t* ids;
  int maxIds;
  int found;
  size_t* matchOffset;
};

// Stores a match; true once maxIds are stored.
inline bool addHit(Hits& hits, uint16_t id, size_t at) {
  if (hits.found == 0 && hits.matchOffset != nullptr) *hits.matchOffset = at;
  hits.ids[hits.found++] = id;
  return hits.found == hits.maxIds;
}

// The whole record at `at` (remaining bytes from there to the region end):
// primary pattern, then its sub-patterns after it (mode 0) or in the second
// region (mode 1).
bool recordMatches(const SignatureSet& set, const SignatureRecord& record, const uint8_t* at,
                   size_t remaining, const uint8_t* secondRegion, size_t secondLength);

// The scan through set.index (not null); the chain walk's results exactly.
int scanIndexed(const SignatureSet& set, const uint8_t* region, size_t regionLength, Hits& hits,
                const uint8_t* secondRegion, size_t secondLength);

// The widest vector loop scanIndexed may use.  Set at start-up to what the
// processor has; tests lower it to check the narrower loops.
inline constexpr int kVectorNone = 0;
inline constexpr int kVectorAvx2 = 1;
inline constexpr int kVectorAvx512 = 2;
int vectorScanSupported();
extern int gVectorScan;

}  // namespace sv
