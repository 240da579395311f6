// The run loop: prefixes, decoding from the prefetch buffer, dispatch, the
// checks after every instruction, prefetch refill and stack
// synchronisation.
#include <cstring>
#include <new>

#include "sv/emulator/cpu.h"
#include "sv/emulator/opcode_table.h"

namespace sv::emu {
namespace {

bool isPrefix(uint8_t byte) {
  return byte == 0x26 || byte == 0x2E || byte == 0x36 || byte == 0x3E || byte == 0xF2 ||
         byte == 0xF3;
}

// The image byte at a code offset; zero outside the image.
uint8_t codeByte(const Cpu& c, int64_t at) {
  return at >= 0 && at < int64_t{c.imageLength} ? c.image[at] : uint8_t{0};
}

void readPrefetch(Cpu& c, int from) {
  const int64_t at = c.code + from;
  if (at >= 0 && at + (kPrefetchBytes - from) <= int64_t{c.imageLength}) {
    std::memcpy(c.prefetch + from, c.image + at, static_cast<size_t>(kPrefetchBytes - from));
    return;
  }
  for (int i = from; i < kPrefetchBytes; ++i) c.prefetch[i] = codeByte(c, c.code + i);
}

// Records the prefixes before the opcode; -14 for a tenth one.
int takePrefixes(Cpu& c) {
  int n = 0;
  while (n < kPrefetchBytes && isPrefix(c.prefetch[n])) {
    const uint8_t byte = c.prefetch[n];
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

// Opcode, ModR/M fields, operand size, class and length; -14 when the
// prefixes and the instruction do not fit the prefetch buffer, before
// anything executes.
int decode(Cpu& c) {
  c.opcode = c.prefetch[c.position];
  const OpcodeRow& row = kOpcodeTable[c.opcode];
  c.operandSize = row.operandSize;
  c.accessClass = row.accessClass;
  const uint8_t modrm = fetch(c, 1);
  c.mod = modrm >> 6;
  c.reg = (modrm >> 3) & 7;
  c.rm = modrm & 7;
  c.displacementBytes = 0;
  int length = row.baseLength == 0 ? 1 : row.baseLength;
  if (row.modrm) {
    c.displacementBytes = static_cast<uint8_t>(displacementBytes(c.mod, c.rm));
    length = 2 + c.displacementBytes + modrmImmediateBytes(c.opcode, c.reg);
  }
  c.instructionLength = static_cast<uint16_t>(length);
  return c.position + length > kPrefetchBytes ? kStopTooLong : 0;
}

void endInstruction(Cpu& c) {
  ++c.executed;
  c.segment = kDS;
  c.segmentGiven = false;
  c.repeatPrefix = 0;
  c.transferOperand = false;
}

void advancePrefetch(Cpu& c) {
  if (c.ipChanged) {
    readPrefetch(c, 0);
    return;
  }
  const int used = c.position + c.instructionLength;
  std::memmove(c.prefetch, c.prefetch + used, static_cast<size_t>(kPrefetchBytes - used));
  readPrefetch(c, kPrefetchBytes - used);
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

void refillPrefetch(Cpu& c) {
  readPrefetch(c, 0);
}

int runChecks(Cpu& c) {
  if (c.stopCode != 0) return c.stopCode;
  if (c.executed > c.budget) return kStopBudget;
  if (c.loop.totalWriting >= c.loopLimit) return kStopLoopLimit;
  if (c.code < 0 || c.code > int64_t{c.imageLength}) return kStopOutside;
  if (codeByte(c, c.code) == codeByte(c, c.previousCode)) {
    if (++c.sameByteRun > kSameByteLimit) return kStopSameByte;
  } else {
    c.sameByteRun = 0;
  }
  return 0;
}

int step(Cpu& c) {
  c.previousCode = c.code;
  c.ipChanged = false;
  int stop = takePrefixes(c);
  if (stop == 0) stop = decode(c);
  if (stop == 0) stop = kOpcodeTable[c.opcode].handler(c);
  if (stop != 0) return stop;
  if (!c.ipChanged) c.code += c.instructionLength;
  endInstruction(c);
  stop = runChecks(c);
  if (stop != 0) return stop;
  if (!c.ipChanged) c.ip = static_cast<uint16_t>(c.ip + c.instructionLength);
  advancePrefetch(c);
  return synchroniseStack(c);
}

int run(Cpu& c) {
  int stop = runChecks(c);
  if (stop != 0) return stop;
  refillPrefetch(c);
  while (stop == 0) stop = step(c);
  return stop;
}

}  // namespace sv::emu
