// Hashed signature sets: the file signatures and the skeleton signatures
// loaded from scan.dat, and the transition maps that pick code worth
// emulating.  The scan.dat loader (sv/data) fills them; the matchers
// (sv/engine/matching.h) run them over the scan window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sv/core/limits.h"
#include "sv/core/signature_set.h"

namespace sv {

// Input form of a sub-pattern for signatureSetInsert.
struct SubPatternSpec {
  const uint8_t* bytes = nullptr;
  uint8_t length = 0;
  uint8_t gap = 0;
};

inline constexpr uint32_t kInsertNoMemory = 0xFFFF;
inline constexpr uint32_t kInsertTooShort = 0xFFFE;

void signatureSetInit(SignatureSet& set, uint16_t bucketCount);
// Builds the scan index once all records are in (the loader calls it after
// the last block).  Without memory for it the set stays usable, unindexed.
void signatureSetFinish(SignatureSet& set);
// 0, or kInsertNoMemory / kInsertTooShort in the low 16 bits.  budget is the
// loader's running pool budget (see arenaAlloc); none allocates exactly.
uint32_t signatureSetInsert(SignatureSet& set, const uint8_t* pattern, uint16_t length,
                            uint16_t virusId, const SubPatternSpec* subpatterns,
                            int subpatternCount, uint32_t* budget = nullptr);
// Number of ids stored (at most maxIds); matchOffset receives the offset of
// the first match in region when given.
int signatureScan(const SignatureSet& set, const uint8_t* region, size_t regionLength,
                  uint16_t* idsOut, int maxIds, const uint8_t* secondRegion, size_t secondLength,
                  size_t* matchOffset = nullptr);
// The id of the first record of chain that matches at `at` (remaining bytes
// from there to the region end), or 0.  Mode-1 sets search the sub-patterns
// in the second region.
uint16_t matchChain(const SignatureSet& set, const SignatureRecord* chain, const uint8_t* at,
                    size_t remaining, const uint8_t* secondRegion, size_t secondLength);
// true when every consecutive pair of the skeleton is allowed by the map.
bool transitionMapAllows(const TransitionMap& map, const uint8_t* skeleton, int length);

}  // namespace sv
