// libFuzzer target: the emulator over random images.  The first 4 input
// bytes choose the entry offset and the initial IP; the rest is the image.
// Checks: no access outside the image, the stack block or the state
// (AddressSanitizer), every run ends within its budgets, and a run ends
// with one of the defined stop codes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sv/emulator/cpu.h"
#include "sv/emulator/emulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::vector<uint8_t> image(data + 4, data + size);
  uint8_t work[sv::kEmulatorWorkArea] = {};
  sv::EmulationRequest request;
  request.image = image.data();
  request.imageLength = image.size();
  request.entryOffset = static_cast<uint16_t>((data[0] | data[1] << 8) % (image.size() + 1));
  request.initialIp = static_cast<uint16_t>(data[2] | data[3] << 8);
  request.workArea = work;
  const int stop = sv::emulate(request);
  static constexpr int kStops[] = {-3, -5, -6, -7, -8, -9, -10, -11, -12, -14, -18, 239, 248};
  bool known = false;
  for (int s : kStops) known = known || s == stop;
  if (!known) std::abort();
  const sv::FinalState state = sv::finalState(work);
  if (state.executed > sv::kEmulationBudget + 10 || state.elements > sv::emu::kElementBudget) {
    std::abort();
  }
  return 0;
}
