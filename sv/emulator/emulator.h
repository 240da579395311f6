// The 8086/80186 emulator in which suspected decryptors run over the scan
// window.  Until it is built, emulate is a seam that changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sv/core/limits.h"

namespace sv {

struct EmulationRequest {
  uint8_t* image = nullptr;  // scan window data, decrypted in place
  size_t imageLength = 0;    // loadedLength
  uint16_t entryOffset = 0;  // entry point within the image
  uint16_t initialIp = 0;
  int32_t stackDistance = 0;
  uint32_t instructionBudget = kEmulationBudget;
  uint32_t furtherLimit = kEmulationFurtherLimit;
  uint8_t* workArea = nullptr;  // 344 bytes, cleared by the caller
};
inline constexpr size_t kEmulatorWorkArea = 344;

int emulate(const EmulationRequest& request);

}  // namespace sv
