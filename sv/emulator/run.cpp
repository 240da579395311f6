// The run loop: prefixes, decoding from the prefetch buffer (or the decode
// cache), dispatch, the checks after every instruction, the prefetch buffer
// moved on and stack synchronisation.
#include <algorithm>
#include <array>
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

// Instruction lengths.  A ModR/M opcode's immediate depends on the opcode
// and, for group 3 (an immediate only for TEST), on ModR/M reg: the
// opcodes fall into five immediate kinds, and the length is looked up by
// kind and ModR/M byte.  Other opcodes have their base length
// (unsupported ones 1).
constexpr int kImmediateKinds = 5;  // immediate bytes for reg 0-1 / 2-7: 00 11 22 10 20
constexpr uint8_t kKindSample[kImmediateKinds] = {0x00, 0x80, 0x81, 0xF6, 0xF7};
constexpr int immediateKind(uint8_t opcode) {
  const int low = modrmImmediateBytes(opcode, 0);
  const int high = modrmImmediateBytes(opcode, 2);
  return low == high ? low : 2 + low;
}

struct Lengths {
  uint8_t kind[256];
  uint8_t withModrm[kImmediateKinds][256];
  uint8_t plain[256];
};
constexpr Lengths kLengths = [] {
  Lengths table{};
  for (unsigned op = 0; op < 256; ++op) {
    const OpcodeRow& row = kOpcodeTable[op];
    table.kind[op] = static_cast<uint8_t>(immediateKind(static_cast<uint8_t>(op)));
    table.plain[op] = row.baseLength == 0 ? 1 : row.baseLength;
  }
  for (int kind = 0; kind < kImmediateKinds; ++kind) {
    for (unsigned m = 0; m < 256; ++m) {
      const auto reg = static_cast<uint8_t>((m >> 3) & 7);
      table.withModrm[kind][m] = static_cast<uint8_t>(
          2 + kDisplacementBytes[m] + modrmImmediateBytes(kKindSample[kind], reg));
    }
  }
  return table;
}();
// Every opcode's immediate, for every ModR/M reg, is that of its kind's
// sample opcode, so the kind table gives every opcode's length.
constexpr bool lengthsAgree() {
  for (unsigned op = 0; op < 256; ++op) {
    for (uint8_t reg = 0; reg < 8; ++reg) {
      if (modrmImmediateBytes(static_cast<uint8_t>(op), reg) !=
          modrmImmediateBytes(kKindSample[kLengths.kind[op]], reg)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(lengthsAgree());

// The decode cache's invalidation relies on this bound.
constexpr unsigned longestUnprefixed() {
  unsigned longest = 0;
  for (unsigned op = 0; op < 256; ++op) {
    if (!kOpcodeTable[op].modrm) longest = std::max<unsigned>(longest, kLengths.plain[op]);
    for (unsigned m = 0; kOpcodeTable[op].modrm && m < 256; ++m) {
      longest = std::max<unsigned>(longest, kLengths.withModrm[kLengths.kind[op]][m]);
    }
  }
  return longest;
}
static_assert(longestUnprefixed() == kLongestUnprefixed);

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
  c.displacementBytes = row.modrm ? kDisplacementBytes[modrm] : 0;
  const int length =
      row.modrm ? kLengths.withModrm[kLengths.kind[opcode]][modrm] : kLengths.plain[opcode];
  c.instructionLength = static_cast<uint8_t>(length);
  return c.position + length > kPrefetchBytes ? kStopTooLong : 0;
}

// The handler and the length of a decoded instruction.  The run loop
// calls and moves on by these rather than by the record's fields, which
// keeps the next instruction off the path through memory.
struct Decoded {
  Handler handler;
  unsigned length;
};

inline Decoded decodedOf(const Cpu& c) {
  return Decoded{kOpcodeTable[c.opcode].handler, c.instructionLength};
}

// An unprefixed instruction decoded from the image at `code` (the window
// is the image there), from the cache when it holds it.
inline Decoded decodeCached(Cpu& c, int64_t code) {
  const auto offset = static_cast<uint32_t>(code);
  DecodeEntry& entry = c.decodeCache[offset & (kDecodeCacheSize - 1)];
  if (entry.key == offset + 1) {
    static_cast<DecodedInstruction&>(c) = entry.instruction;
    return Decoded{entry.handler, entry.instruction.instructionLength};
  }
  decode(c, c.image + offset);  // the window
  entry.key = offset + 1;
  entry.instruction = c;
  entry.handler = kOpcodeTable[c.opcode].handler;
  c.decodedLow = std::min(c.decodedLow, offset);
  c.decodedHigh = std::max(c.decodedHigh, offset + c.instructionLength);
  return Decoded{entry.handler, c.instructionLength};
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

// A stop the handler set, or the instruction budget overrun (reported
// before a loop limit reached by the same instruction).
inline int pendingStop(const Cpu& c) {
  if (c.stopCode == 0 && c.executed <= c.budget) return 0;
  if (c.stopCode != 0 && c.stopCode != kStopLoopLimit) return c.stopCode;
  return c.executed > c.budget ? kStopBudget : kStopLoopLimit;
}

// A run of instructions with one first byte: `before` is the first byte of
// the instruction just executed, `now` that of the next, both as the image
// holds them now.
inline int sameByteCheck(Cpu& c, uint8_t now, uint8_t before) {
  if (now != before) {
    c.sameByteRun = 0;
    return 0;
  }
  return ++c.sameByteRun > kSameByteLimit ? kStopSameByte : 0;
}

// The checks after every instruction: a stop the handler set, the
// budgets, code outside the image and a run of one first byte.
inline int runChecks(Cpu& c, int64_t codeNow) {
  if (const int stop = pendingStop(c); stop != 0) return stop;
  const uint64_t length = c.imageLength;
  const auto code = static_cast<uint64_t>(codeNow);  // negative offsets become huge
  if (code > length) return kStopOutside;
  const auto previous = static_cast<uint64_t>(c.previousCode);
  const uint8_t now = code < length ? c.image[code] : uint8_t{0};
  const uint8_t before = previous < length ? c.image[previous] : uint8_t{0};
  return sameByteCheck(c, now, before);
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
  constexpr uint32_t kWindowSpan = kPrefetchBytes + kPrefetchSlack;
  c.directEnd = length >= kWindowSpan ? length - kWindowSpan + 1 : 0;
  const uint32_t load = linear(kLoadSegment, 0);
  c.imageBase = ip >= entry ? load + static_cast<uint16_t>(ip - entry)
                            : load - static_cast<uint16_t>(entry - ip);
  c.code = c.previousCode = entry;
  c.budget = budget;
  c.loopLimit = loopLimit;
  c.stack.reset(new (std::nothrow) uint8_t[kStackBytes]());
  c.decodeCache.reset(new (std::nothrow) DecodeEntry[kDecodeCacheSize]);
  if (!c.stack || !c.decodeCache) return kStopNoMemory;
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

// One instruction: prefixes, decode, the handler, the checks, the window
// moved on.  Inlined into the run loop, which keeps the cursor in
// registers.  While the window of this instruction and that of the next lie
// in the image and nothing fetched was written (the common case), the
// checks need no bounds and the next window is the image at the new code.
template <bool kTrace>
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline int executeOne(Cpu& c, Cursor& at) {
  c.previousCode = at.code;
  c.ipChanged = false;
  c.position = 0;
  const uint8_t* started = at.window;
  const bool prefixed = kPrefix[started[0]];
  int stop = 0;
  Decoded decoded;
  if (prefixed) {
    stop = takePrefixes(c);
    at.code = c.code;
    if (stop == 0) stop = decode(c, started);
    decoded = decodedOf(c);
  } else if (c.windowInRing) {
    decode(c, started);  // fits the window: no prefixes
    decoded = decodedOf(c);
  } else {
    decoded = decodeCached(c, at.code);
  }
  const unsigned length = decoded.length;
  if (stop == 0) stop = decoded.handler(c);
  if (stop != 0) return stop;
  if (kTrace) recordTrace(c);
  ++c.executed;
  if (prefixed) endPrefixes(c);
  if (c.ipChanged) {
    at.code = c.code;
  } else {
    at.code += length;
    c.code = at.code;
  }
  const bool direct = !c.windowInRing && directWindow(c, at.code);
  if (direct) {
    stop = pendingStop(c);
    if (stop == 0) stop = sameByteCheck(c, c.image[at.code], started[0]);
  } else {
    stop = runChecks(c, at.code);
  }
  if (stop != 0) return stop;
  if (!c.ipChanged) c.ip = static_cast<uint16_t>(c.ip + length);
  if (direct) {
    at.window = c.image + at.code;
    c.window = at.window;
  } else {
    advancePrefetchSlowly(c);
    at.window = c.window;
  }
  return synchroniseStack(c);
}

template <bool kTrace>
int runFrom(Cpu& c) {
  Cursor at{c.code, c.window};
  int stop = 0;
  while (stop == 0) stop = executeOne<kTrace>(c, at);
  return stop;
}

}  // namespace

int step(Cpu& c) {
  Cursor at{c.code, c.window};
  return c.trace != nullptr ? executeOne<true>(c, at) : executeOne<false>(c, at);
}

int startRun(Cpu& c) {
  // Later only a writing iteration can reach the loop limit.
  if (c.loop.totalWriting >= c.loopLimit) return kStopLoopLimit;
  const int stop = runChecks(c, c.code);
  if (stop == 0) refillPrefetch(c);
  return stop;
}

int run(Cpu& c) {
  const int stop = startRun(c);
  if (stop != 0) return stop;
  return c.trace != nullptr ? runFrom<true>(c) : runFrom<false>(c);
}

}  // namespace sv::emu
