#include "engine/signatures.h"

namespace sv {

void signatureSetInit(SignatureSet& set, uint16_t bucketCount) {
  set = SignatureSet{};
  set.bucketCount = bucketCount;
}
uint32_t signatureSetInsert(SignatureSet&, const uint8_t*, uint16_t, uint16_t,
                            const SubPatternSpec*, int, uint32_t*) {
  return 0;
}
int signatureScan(const SignatureSet&, const uint8_t*, size_t, uint16_t*, int, const uint8_t*,
                  size_t, size_t*) {
  return 0;
}
bool transitionMapAllows(const TransitionMap&, const uint8_t*, int) { return false; }

}  // namespace sv
