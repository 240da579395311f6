// The entry tracer: walks code at an entry point until the first control
// transfer and works out where execution goes.

#include "sv/engine/trace.h"

#include "sv/engine/decoder.h"
#include "sv/engine/window.h"

namespace sv {
namespace {

using trace::CodeView;

struct TraceState {
  trace::Recorded recorded[trace::kMaxRecorded];
  int count = 0;
  bool intSeen = false;
};

constexpr int kTraceContinue = 1;  // an ordinary instruction: go on

int decodeAt(const CodeView& view, int64_t at, int* form) {
  const uint8_t bytes[3] = {view.at(at), view.at(at + 1), view.at(at + 2)};
  return decodeLength(bytes, form);
}

// Indirect jumps through a [disp16] operand: FF 2E far, FF 26 near.
int indirectJump(const CodeView& view, int64_t at, int32_t* target) {
  const uint8_t modrm = view.at(at + 1);
  const int64_t address = view.word(at + 2);
  if (modrm != 0x2E && modrm != 0x26) {
    *target = 0;
    return 0;
  }
  const int size = modrm == 0x2E ? 4 : 2;
  if (!view.holds(address, size)) {
    *target = trace::kFailOperand;
    return -1;
  }
  const int64_t offset = address - 0x100;
  if (modrm == 0x2E) {
    *target = view.word(offset + 2) * 16 + view.word(offset) - 0x100;
  } else {
    *target = view.word(offset) - 0x100;
  }
  return 0;
}

// A control transfer at d: sets the target (or failure code), returns 0 or -1.
int transfer(const ScanJob& job, const CodeView& view, const TraceState& state, int64_t d,
             int32_t* target, int* info) {
  const uint8_t op = view.at(d);
  switch (op) {
    case 0xE9:
      *target = static_cast<int32_t>(d + view.word(d + 1) + 3);
      return 0;
    case 0xEB:
      *target = static_cast<int32_t>(d + static_cast<int8_t>(view.at(d + 1)) + 2);
      return 0;
    case 0xE8:
      *target = static_cast<int32_t>((d + view.word(d + 1) + 3) % 65535);
      return 0;
    case 0xCA:
      *target = trace::kFailFarReturnAdjust;
      return -1;
    case 0xC3:
    case 0xCB:
    case 0xCF: {
      const trace::ReturnOutcome outcome =
          trace::analyseReturn(job, view, state.recorded, state.count, op, state.intSeen, target);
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
    case 0xEA:
      if (view.word(d + 3) != 0x07C0) {
        *target = trace::kFailFarJump;
        return -1;
      }
      *target = static_cast<int32_t>(d + view.word(d + 1));
      return 0;
    case 0xFF:
      return indirectJump(view, d, target);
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
    int form = 0;
    const int length = decodeAt(view, d, &form);
    if (length <= kNotDecodable) {
      result = 0;
    } else if (length < 0) {
      result = transfer(job, view, state, d, &target, &info);
    } else if (view.at(d) == 0xCD && view.at(d + 1) == 0x20) {
      result = 0;  // INT 20h: the program ends here
    } else {
      if (view.at(d) == 0xCD) state.intSeen = true;
      if (state.count < trace::kMaxRecorded) {
        state.recorded[state.count++] = {static_cast<int32_t>(d), form};
      }
      d += length + 1;
    }
  }
  if (result == kTraceContinue) result = 0;  // ran out of instructions: target 0
  if (info < 0) info = state.count;
  *targetOut = target;
  if (infoOut) *infoOut = info;
  return result;
}

}  // namespace sv
