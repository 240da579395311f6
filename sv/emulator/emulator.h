// The 8086/80186 emulator in which suspected decryptors run over the scan
// window, decrypting it in place.  It touches only the image it is given,
// its own stack block and its own state, and always ends: every run stops
// with a stop code (there is no successful end state).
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
  int32_t stackDistance = 0;  // SS minus CS in paragraphs
  uint32_t instructionBudget = kEmulationBudget;
  uint32_t furtherLimit = kEmulationFurtherLimit;  // writing loop iterations
  uint8_t* workArea = nullptr;  // 344 bytes, cleared by the caller
  // Mode 1 traces opcodes: the opcode byte (after prefixes) of each executed
  // instruction is appended to traceBuffer while the count in *traceCount
  // lasts, and *traceCount then receives the number recorded.  Any other
  // mode leaves both alone.
  int mode = 0;
  uint8_t* traceBuffer = nullptr;
  uint16_t* traceCount = nullptr;
};
inline constexpr int kEmulateTraceMode = 1;
inline constexpr size_t kEmulatorWorkArea = 344;

// The machine state at the end of a run, as the work area receives it.
struct FinalState {
  uint16_t regs[12];  // AX CX DX BX SP BP SI DI ES CS SS DS
  uint16_t ip;
  uint16_t flags;
  uint32_t executed;  // instructions, each prefix counting as one
  uint32_t elements;  // element operations of repeated string instructions
  int32_t stopCode;
};
static_assert(sizeof(FinalState) <= kEmulatorWorkArea);

// Runs the image from its entry point; returns the stop code.  The final
// state goes to the work area (when given) once the run has started.
int emulate(const EmulationRequest& request);

// The final state the work area holds after a run.
FinalState finalState(const uint8_t* workArea);

}  // namespace sv
