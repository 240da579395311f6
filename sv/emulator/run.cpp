// The run loop: prefixes, decoding from the prefetch buffer, dispatch, the
// checks after every instruction, the prefetch buffer moved on and stack
// synchronisation.
#include <array>
#include <cstring>
#include <new>

#include "sv/emulator/cpu.h"
#include "sv/emulator/opcode_table.h"

namespace sv::emu {
namespace {

// The prefix bytes: segment overrides and REP/REPNE.
constexpr std::array<bool, 256> kPrefix = [] {
  std::array<bool, 256> table{};
  for (uint8_t byte : {0x26, 0x2E, 0x36, 0x3E, 0xF2, 0xF3}) table[byte] = true;
  return table;
}();

// Displacement bytes of every ModR/M byte.
constexpr std::array<uint8_t, 256> kDisplacementBytes = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) table[m] = static_cast<uint8_t>(displacementBytes(m >> 6, m & 7));
  return table;
}();

// Records the prefixes before the opcode (the window starts with one);
// -14 for a tenth one.
#if defined(__GNUC__)
[[gnu::noinline]]
#endif
int takePrefixes(Cpu& c) {
  const uint8_t* window = c.window;
  int n = 0;
  while (n < kPrefetchBytes && kPrefix[window[n]]) {
    const uint8_t byte = window[n];
    if (byte == 0xF2 || byte == 0xF3) {
      c.repeatPrefix = byte;
    } else {
      c.segment = byte == 0x26 ? kES : byte == 0x2E ? kCS : byte == 0x36 ? kSS : kDS;
      c.segmentGiven = true;
    }
    ++c.executed;
    ++n;
  }
  if (n == kPrefetchBytes) return kStopTooLong;
  c.position = static_cast<uint8_t>(n);
  c.code += n;
  c.ip = static_cast<uint16_t>(c.ip + n);
  return 0;
}

// Immediate bytes after the ModR/M byte and its displacement, by opcode,
// for ModR/M reg 0-1 and 2-7 (group 3 has an immediate only for TEST).
constexpr std::array<std::array<uint8_t, 256>, 2> kImmediateBytes = [] {
  std::array<std::array<uint8_t, 256>, 2> table{};
  for (unsigned op = 0; op < 256; ++op) {
    table[0][op] = static_cast<uint8_t>(modrmImmediateBytes(static_cast<uint8_t>(op), 0));
    table[1][op] = static_cast<uint8_t>(modrmImmediateBytes(static_cast<uint8_t>(op), 2));
  }
  return table;
}();

// Opcode, ModR/M fields, operand size, class and length; -14 when the
// prefixes and the instruction do not fit the prefetch buffer, before
// anything executes.
inline int decode(Cpu& c, const uint8_t* window) {
  const uint8_t* at = window + c.position;
  const uint8_t opcode = at[0];
  const OpcodeRow& row = kOpcodeTable[opcode];
  c.opcode = opcode;
  c.operandSize = row.operandSize;
  c.accessClass = row.accessClass;
  const uint8_t modrm = at[1];
  c.mod = modrm >> 6;
  c.reg = (modrm >> 3) & 7;
  c.rm = modrm & 7;
  int length = 0;
  if (row.modrm) {
    c.displacementBytes = kDisplacementBytes[modrm];
    length = 2 + c.displacementBytes + kImmediateBytes[c.reg >= 2][opcode];
  } else {
    c.displacementBytes = 0;
    length = row.baseLength == 0 ? 1 : row.baseLength;
  }
  c.instructionLength = static_cast<uint16_t>(length);
  return c.position + length > kPrefetchBytes ? kStopTooLong : 0;
}

// The prefix state goes back to none after an instruction that had any.
void endPrefixes(Cpu& c) {
  c.segment = kDS;
  c.segmentGiven = false;
  c.repeatPrefix = 0;
}

void recordTrace(Cpu& c) {
  if (c.traceRecorded < c.traceCapacity) c.trace[c.traceRecorded++] = c.opcode;
}

// The checks after every instruction: a stop the handler set, the
// budgets, code outside the image and a run of one first byte.
inline int runChecks(Cpu& c, int64_t codeNow) {
  if (c.stopCode != 0 || c.executed > c.budget || c.loop.totalWriting >= c.loopLimit) {
    if (c.stopCode != 0) return c.stopCode;
    return c.executed > c.budget ? kStopBudget : kStopLoopLimit;
  }
  const uint64_t length = c.imageLength;
  const auto code = static_cast<uint64_t>(codeNow);  // negative offsets become huge
  if (code > length) return kStopOutside;
  const auto previous = static_cast<uint64_t>(c.previousCode);
  const uint8_t now = code < length ? c.image[code] : uint8_t{0};
  const uint8_t before = previous < length ? c.image[previous] : uint8_t{0};
  if (now == before) {
    if (++c.sameByteRun > kSameByteLimit) return kStopSameByte;
  } else {
    c.sameByteRun = 0;
  }
  return 0;
}

}  // namespace

int beginRun(Cpu& c, uint8_t* image, uint32_t length, uint16_t entry, uint16_t ip,
             int16_t stackDistance, uint32_t budget, uint32_t loopLimit) {
  if (length < kMinImage) return kStopShortImage;
  c = Cpu{};
  c.regs[kSP] = 0xFFFE;
  c.regs[kES] = c.regs[kCS] = c.regs[kDS] = kLoadSegment;
  c.regs[kSS] = static_cast<uint16_t>(kLoadSegment + stackDistance);
  c.ip = ip;
  c.image = image;
  c.imageLength = length;
  const uint32_t load = linear(kLoadSegment, 0);
  c.imageBase = ip >= entry ? load + static_cast<uint16_t>(ip - entry)
                            : load - static_cast<uint16_t>(entry - ip);
  c.code = c.previousCode = entry;
  c.budget = budget;
  c.loopLimit = loopLimit;
  c.stack.reset(new (std::nothrow) uint8_t[kStackBytes]());
  if (!c.stack) return kStopNoMemory;
  setStackRegion(c, linear(c.regs[kSS], 0xFFFE));
  return 0;
}


namespace {

// The code offset and the window of the next instruction, kept by the run
// loop between instructions (the record holds them too, for the handlers).
struct Cursor {
  int64_t code;
  const uint8_t* window;
};

// Moves the window past the instruction just executed, or to the target of
// a transfer.  While nothing fetched was written the image still holds the
// kept bytes, and the window is the image at the new code.
inline void advanceCursor(Cpu& c, Cursor& at) {
  if ((c.ipChanged || !c.windowInRing) && directWindow(c, at.code)) {
    c.windowInRing = false;
    at.window = c.image + at.code;
    c.window = at.window;
    return;
  }
  advancePrefetchSlowly(c);
  at.window = c.window;
}

// One instruction: prefixes, decode, the handler, the checks, the window
// moved on.  Inlined into the run loop, which keeps the cursor in
// registers.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline int executeOne(Cpu& c, Cursor& at) {
  c.previousCode = at.code;
  c.ipChanged = false;
  c.position = 0;
  int stop = 0;
  if (kPrefix[at.window[0]]) {
    stop = takePrefixes(c);
    at.code = c.code;
  }
  if (stop == 0) stop = decode(c, at.window);
  if (stop == 0) stop = kOpcodeTable[c.opcode].handler(c);
  if (stop != 0) return stop;
  if (c.trace != nullptr) recordTrace(c);
  ++c.executed;
  if (c.position != 0) endPrefixes(c);
  c.transferOperand = false;
  if (c.ipChanged) {
    at.code = c.code;
  } else {
    at.code += c.instructionLength;
    c.code = at.code;
  }
  stop = runChecks(c, at.code);
  if (stop != 0) return stop;
  if (!c.ipChanged) c.ip = static_cast<uint16_t>(c.ip + c.instructionLength);
  advanceCursor(c, at);
  return synchroniseStack(c);
}

}  // namespace

int step(Cpu& c) {
  Cursor at{c.code, c.window};
  return executeOne(c, at);
}

int run(Cpu& c) {
  int stop = runChecks(c, c.code);
  if (stop != 0) return stop;
  refillPrefetch(c);
  Cursor at{c.code, c.window};
  while (stop == 0) stop = executeOne(c, at);
  return stop;
}

}  // namespace sv::emu
