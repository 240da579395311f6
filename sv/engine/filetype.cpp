#include "engine/filetype.h"

#include "control/job.h"

namespace sv {

void markPackedFile(ScanJob&, const uint8_t*) {}
bool isDataFile(const ScanJob&, const uint8_t*, size_t) { return false; }

}  // namespace sv
