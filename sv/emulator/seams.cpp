// No emulator yet: the window stays as loaded.
#include "sv/emulator/emulator.h"

namespace sv {

int emulate(const EmulationRequest&) {
  return 0;
}

}  // namespace sv
