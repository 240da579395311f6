// The emulator's entry point.  Kept apart from the machine so that a test
// can stand in for it.
#include <cstring>

#include "sv/emulator/cpu.h"
#include "sv/emulator/emulator.h"

namespace sv {

int emulate(const EmulationRequest& request) {
  // The image length is a 16-bit count; longer buffers run over their
  // first 65535 bytes.
  const auto length = static_cast<uint32_t>(request.imageLength < 0xFFFF ? request.imageLength : 0xFFFF);
  emu::Cpu cpu;
  int stop = emu::beginRun(cpu, request.image, length, request.entryOffset, request.initialIp,
                           static_cast<int16_t>(request.stackDistance), request.instructionBudget,
                           request.furtherLimit);
  const bool tracing = request.mode == kEmulateTraceMode && request.traceCount != nullptr;
  if (tracing && request.traceBuffer != nullptr) {
    cpu.trace = request.traceBuffer;
    cpu.traceCapacity = *request.traceCount;
  }
  if (stop == 0) stop = emu::run(cpu);
  if (tracing) *request.traceCount = cpu.traceRecorded;
  if (stop == emu::kStopShortImage) return stop;
  if (request.workArea != nullptr) {
    FinalState state{};
    std::memcpy(state.regs, cpu.regs, sizeof state.regs);
    state.ip = cpu.ip;
    state.flags = cpu.flags;
    state.executed = cpu.executed;
    state.elements = cpu.elements;
    state.stopCode = stop;
    std::memcpy(request.workArea, &state, sizeof state);
  }
  return stop;
}

}  // namespace sv
