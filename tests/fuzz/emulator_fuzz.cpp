// libFuzzer target: the emulator over random images.  The first 4 input
// bytes choose the entry offset and the initial IP, the fifth the
// instruction budget (64 to 8192 instructions, or with 0xFF the program's
// whole budget, so a long campaign spends little on endless loops); the
// rest is the image.  Checks: no access outside the image, the stack block
// or the state (AddressSanitizer), every run ends within its budgets, a run
// ends with one of the defined stop codes, and the same run stepped with
// the decode cache never consulted ends in the same state.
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
    // The entry the next instruction would be taken from, emptied.
    c.decodeCache[static_cast<uint32_t>(c.code) & (emu::kDecodeCacheSize - 1)] = emu::DecodeEntry{};
    again = emu::step(c);
  }
  if (again != stop || image != imageAfter || c.ip != state.ip || c.flags != state.flags ||
      c.executed != state.executed || c.elements != state.elements ||
      std::memcmp(c.regs, state.regs, sizeof c.regs) != 0) {
    std::abort();
  }
}

constexpr size_t kHead = 5;

uint32_t budgetOf(uint8_t choice) {
  return choice == 0xFF ? sv::kEmulationBudget : 64u << (choice % 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead || size - kHead > 0xFFFE) return 0;
  const std::vector<uint8_t> original(data + kHead, data + size);
  std::vector<uint8_t> image = original;
  uint8_t work[sv::kEmulatorWorkArea] = {};
  sv::EmulationRequest request;
  request.image = image.data();
  request.imageLength = image.size();
  request.entryOffset = static_cast<uint16_t>((data[0] | data[1] << 8) % (image.size() + 1));
  request.initialIp = static_cast<uint16_t>(data[2] | data[3] << 8);
  request.instructionBudget = budgetOf(data[4]);
  request.workArea = work;
  const int stop = sv::emulate(request);
  static constexpr int kStops[] = {-3, -5, -6, -7, -8, -9, -10, -11, -12, -14, -18, 239, 248};
  bool known = false;
  for (int s : kStops) known = known || s == stop;
  if (!known) std::abort();
  const sv::FinalState state = sv::finalState(work);
  if (state.executed > request.instructionBudget + 10 || state.elements > sv::emu::kElementBudget) {
    std::abort();
  }
  if (stop != sv::emu::kStopShortImage) checkAgainstUncachedRun(original, request, image, stop, state);
  return 0;
}
