// Entry tracer internals shared by the tracer and its return analysis.
#pragma once

#include <cstdint>

#include "sv/engine/decoder.h"

namespace sv {

struct ScanJob;

namespace trace {

inline constexpr int kMaxRecorded = 50;      // instructions kept for the return analysis
inline constexpr int kMaxValueRecords = 50;  // value records of one return analysis
inline constexpr int kInfoReturn = 0x100;    // the trace ended at a return, no target computed
inline constexpr int kInfoAbsolute = 0x400;  // the target was computed from pushed values

// Failure codes of a trace (target of a trace that returned -1).
inline constexpr int32_t kFailFarReturnAdjust = -3;  // CA
inline constexpr int32_t kFailReturn = -4;           // return target not computable
inline constexpr int32_t kFailFarJump = -7;          // far jump to a segment other than 07C0
inline constexpr int32_t kFailOperand = -10;         // indirect jump operand outside the bytes

// Offset from the code of a COM address: a COM program is loaded at 0x100,
// so memory operands name code bytes by that address.
inline constexpr int64_t comOffset(int64_t address) {
  return address - 0x100;
}

enum class ReturnOutcome { kComputed, kNotComputed, kFailed };

// Replays the recorded ordinary instructions before a return (C3, CB, CF)
// and reads the return address off the pushed values.  kComputed: *target holds the
// absolute target; kNotComputed: target 0; kFailed: the failure is -4.
ReturnOutcome analyseReturn(const ScanJob& job, const CodeView& code, const Instruction* recorded,
                            int count, uint8_t returnOpcode, bool intSeen, int32_t* target);

}  // namespace trace
}  // namespace sv
