// Virus removal from removal records (clean.dat).  Until it is built,
// removeVirus is a seam that always fails, so /CLEAN reports 9053.
#pragma once

#include <cstdint>

namespace sv {

struct ScanJob;

// 0 removed, non-zero failed.  record: the 20-byte removal record.
int removeVirus(ScanJob& job, uint16_t virusId, const uint8_t* record, int limit);

}  // namespace sv
