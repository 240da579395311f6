#include "control/job.h"
#include "engine/signatures.h"

namespace sv {

uint16_t matchFileSignatures(ScanJob&, FileRecord*) { return 0; }
uint16_t matchSkeletonSignatures(ScanJob&, FileRecord*) { return 0; }
uint16_t emulateAndRescan(ScanJob&, FileRecord*) { return 0; }

}  // namespace sv
