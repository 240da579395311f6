// The matchers over the scan window: file signatures over the raw window,
// skeleton signatures over the entry opcode skeleton, and emulation of
// suspected decryptors followed by a second look with the file signatures.
// Each returns the id of the virus found, or 0, and reports nothing: the
// caller shows what they found.
#pragma once

#include <cstdint>

namespace sv {

struct ScanJob;

uint16_t matchFileSignatures(ScanJob& job);
uint16_t matchSkeletonSignatures(ScanJob& job);
uint16_t emulateAndRescan(ScanJob& job);

}  // namespace sv
