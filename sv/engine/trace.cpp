// The entry tracer: walks code at an entry point until the first control
// transfer and works out where execution goes.

#include "sv/engine/trace.h"

#include "sv/engine/decoder.h"
#include "sv/engine/window.h"

namespace sv {
namespace {

struct TraceState {
  Instruction recorded[trace::kMaxRecorded];
  int count = 0;
  bool intSeen = false;
};

constexpr int kTraceContinue = 1;  // an ordinary instruction: go on

// Indirect jumps through a [disp16] operand: FF /5 far (FF 2E), FF /4 near
// (FF 26).  Other indirect calls and jumps give target 0.
int indirectJump(const CodeView& view, const Instruction& jump, int32_t* target) {
  const bool far = jump.reg == 5;
  if (jump.mod != 0 || jump.rm != 6 || (jump.reg != 4 && !far)) {
    *target = 0;
    return 0;
  }
  const int64_t offset = trace::comOffset(jump.displacement);
  if (!view.contains(offset, far ? 4 : 2)) {
    *target = trace::kFailOperand;
    return -1;
  }
  if (far) {
    *target = view.word(offset + 2) * 16 + view.word(offset) - 0x100;
  } else {
    *target = view.word(offset) - 0x100;
  }
  return 0;
}

// A return at the end of the trace: its target from the pushed values.
int returnTarget(const ScanJob& job, const CodeView& view, const TraceState& state, uint8_t opcode,
                 int32_t* target, int* info) {
  const trace::ReturnOutcome outcome =
      trace::analyseReturn(job, view, state.recorded, state.count, opcode, state.intSeen, target);
  if (outcome == trace::ReturnOutcome::kComputed) {
    *info = trace::kInfoAbsolute;
    return 0;
  }
  *info = state.count + trace::kInfoReturn;
  if (outcome == trace::ReturnOutcome::kFailed) {
    *target = trace::kFailReturn;
    return -1;
  }
  *target = 0;
  return 0;
}

// The control transfer at d: sets the target (or failure code), returns 0 or -1.
int transfer(const ScanJob& job, const CodeView& view, const TraceState& state,
             const Instruction& instruction, int64_t d, int32_t* target, int* info) {
  switch (instruction.opcode) {
    case 0xE9:  // the displacement taken unsigned
      *target = static_cast<int32_t>(d + instruction.immediate + 3);
      return 0;
    case 0xEB:
      *target = static_cast<int32_t>(d + instruction.relativeTarget);
      return 0;
    case 0xE8:  // modulo 65535, the remainder keeping the sign of the sum
      *target = static_cast<int32_t>((d + instruction.immediate + 3) % 65535);
      return 0;
    case 0xCA:
      *target = trace::kFailFarReturnAdjust;
      return -1;
    case 0xC3:
    case 0xCB:
    case 0xCF:
      return returnTarget(job, view, state, instruction.opcode, target, info);
    case 0xEA:
      if (instruction.segment != 0x07C0) {
        *target = trace::kFailFarJump;
        return -1;
      }
      *target = static_cast<int32_t>(d + instruction.immediate);
      return 0;
    case 0xFF:
      return indirectJump(view, instruction, target);
    default:
      *target = 0;
      return 0;
  }
}

}  // namespace

int traceEntry(ScanJob& job, const uint8_t* code, int maxInstructions, int bytesAvailable,
               int32_t* targetOut, int* infoOut) {
  const CodeView view{code, bytesAvailable > 0 ? bytesAvailable : 0};
  TraceState state;
  int64_t d = 0;
  int32_t target = 0;
  int info = -1;  // set by a return analysis
  int result = kTraceContinue;
  for (int i = 0; i < maxInstructions && result == kTraceContinue; ++i) {
    const Instruction instruction = decodeInstruction(view, d);
    if (instruction.kind == InstructionClass::kNotDecodable) {
      result = 0;
    } else if (instruction.kind == InstructionClass::kTransfer) {
      result = transfer(job, view, state, instruction, d, &target, &info);
    } else if (instruction.opcode == 0xCD && instruction.immediate == 0x20) {
      result = 0;  // INT 20h: the program ends here
    } else {
      if (instruction.opcode == 0xCD) state.intSeen = true;
      if (state.count < trace::kMaxRecorded) state.recorded[state.count++] = instruction;
      d += instruction.length;
    }
  }
  if (result == kTraceContinue) result = 0;  // ran out of instructions: target 0
  if (info < 0) info = state.count;
  *targetOut = target;
  if (infoOut) *infoOut = info;
  return result;
}

}  // namespace sv
