// crc12 of a system area, as the validation codes of programs compute it.
#include "scan/system/areas.h"

#if __has_include("scan/validation/codes.h")
#include "scan/validation/codes.h"

namespace scan {

uint32_t area_crc12(const uint8_t* biased, size_t count) {
  uint16_t crc1 = checksum16(kChecksumT1, kStartCrc1, biased, count);
  uint16_t crc2 = checksum16(kChecksumT2, kStartCrc2, biased, count);
  return uint32_t{crc1} << 16 | crc2;
}

}  // namespace scan
#else
// TEMPORARY until the validation codes are in: only the first checksum.
#include "scan/control/checksum.h"

namespace scan {

uint32_t area_crc12(const uint8_t* biased, size_t count) {
  return checksum_update(kChecksumT1, 0x5643, biased, count) & 0xFFFF;
}

}  // namespace scan
#endif
