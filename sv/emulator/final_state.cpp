// Reading the final state back from a work area.
#include <cstring>

#include "sv/emulator/emulator.h"

namespace sv {

FinalState finalState(const uint8_t* workArea) {
  FinalState state{};
  std::memcpy(&state, workArea, sizeof state);
  return state;
}

}  // namespace sv
