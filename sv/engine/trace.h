// Entry tracer internals shared by the tracer and its return analysis.
#pragma once

#include <cstdint>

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

// Code as the tracer sees it: offsets from the start, bytes past the
// available ones read as zero (the zero guard of a loaded window).
struct CodeView {
  const uint8_t* code;
  int64_t available;
  uint8_t at(int64_t offset) const { return offset >= 0 && offset < available ? code[offset] : 0; }
  uint16_t word(int64_t offset) const {
    return static_cast<uint16_t>(at(offset) | at(offset + 1) << 8);
  }
  // A memory operand at a COM address (address - 0x100 from code) lies wholly
  // inside the available bytes.
  bool holds(int64_t address, int size) const {
    const int64_t offset = address - 0x100;
    return offset >= 0 && offset + size <= available;
  }
};

// One recorded ordinary instruction.
struct Recorded {
  int32_t offset;  // from code
  int form;        // decoder form code
};

enum class ReturnOutcome { kComputed, kNotComputed, kFailed };

// Replays the recorded instructions before a return (C3, CB, CF) and reads
// the return address off the pushed values.  kComputed: *target holds the
// absolute target; kNotComputed: target 0; kFailed: the failure is -4.
ReturnOutcome analyseReturn(const ScanJob& job, const CodeView& code, const Recorded* recorded,
                            int count, uint8_t returnOpcode, bool intSeen, int32_t* target);

}  // namespace trace
}  // namespace sv
