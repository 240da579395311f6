// What the system areas share with the validation codes: crc12 as programs
// compute it, and the areas' names in the validation list file.
#include "scan/system/areas.h"
#include "scan/validation/codes.h"
#include "scan/validation/list_format.h"

namespace scan {

uint32_t area_crc12(const uint8_t* biased, size_t count) {
  uint16_t crc1 = checksum16(kChecksumT1, kStartCrc1, biased, count);
  uint16_t crc2 = checksum16(kChecksumT2, kStartCrc2, biased, count);
  return uint32_t{crc1} << 16 | crc2;
}

const char* list_area_name(SystemArea area) {
  return area == SystemArea::kBootSector ? list::kBootSector : list::kPartitionTable;
}

}  // namespace scan
