// sv's rule for the check record of its program file.
#include "sv/validation/program_check.h"

#include "sv/validation/crc32.h"

namespace sv {
namespace {

uint32_t crcStep(uint32_t crc, const uint8_t* bytes, size_t size) {
  return crc32Update(crc, bytes, size);
}

}  // namespace

const host::CheckRule kProgramCheck{{'V', 'L', 'T', 'C', 'H', 'E', 'C', 'K'}, kCrcStart, crcStep,
                                    0xFFFFFFFFu};

}  // namespace sv
