// libFuzzer target: the emulator over random images.  The first 4 input
// bytes choose the entry offset and the initial IP; the rest is the image.
// Checks: no access outside the image, the stack block or the state
// (AddressSanitizer), every run ends within its budgets, a run ends with
// one of the defined stop codes, and the same run stepped with the decode
// cache emptied before every instruction ends in the same state.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sv/emulator/cpu.h"
#include "sv/emulator/emulator.h"

namespace {

// The run again, every instruction decoded from its bytes.
void checkAgainstUncachedRun(std::vector<uint8_t> image, const sv::EmulationRequest& request,
                             const std::vector<uint8_t>& imageAfter, int stop,
                             const sv::FinalState& state) {
  namespace emu = sv::emu;
  emu::Cpu c;
  int again = emu::beginRun(c, image.data(), static_cast<uint32_t>(request.imageLength),
                            request.entryOffset, request.initialIp,
                            static_cast<int16_t>(request.stackDistance), request.instructionBudget,
                            request.furtherLimit);
  if (again == 0) again = emu::startRun(c);
  while (again == 0) {
    std::fill(c.decodeCache.get(), c.decodeCache.get() + emu::kDecodeCacheSize, emu::DecodeEntry{});
    again = emu::step(c);
  }
  if (again != stop || image != imageAfter || c.ip != state.ip || c.flags != state.flags ||
      c.executed != state.executed || c.elements != state.elements ||
      std::memcmp(c.regs, state.regs, sizeof c.regs) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size - 4 > 0xFFFE) return 0;
  const std::vector<uint8_t> original(data + 4, data + size);
  std::vector<uint8_t> image = original;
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
  if (stop != sv::emu::kStopShortImage) checkAgainstUncachedRun(original, request, image, stop, state);
  return 0;
}
