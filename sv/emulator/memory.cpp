// The memory map: operands reach the image (the caller's bytes), the stack
// block or the shared scratch area, and nothing else.
#include "sv/emulator/cpu.h"
#include "sv/emulator/opcode_table.h"

namespace sv::emu {
namespace {

bool isStringStore(uint8_t opcode) {
  return opcode == 0xA4 || opcode == 0xA5 || opcode == 0xAA || opcode == 0xAB;
}

uint32_t stackBase(const Cpu& c) {
  return c.stackTop - kStackBytes;
}

}  // namespace

// The bytes of an operand of `size` at a linear address: the image when the
// whole operand lies in it, the stack block for an SS operand wholly in the
// stack region, none for string stores and indirect transfers, else the
// scratch area.
uint8_t* mapLinear(Cpu& c, uint32_t address, int size, uint8_t segment) {
  const uint64_t end = uint64_t{address} + static_cast<uint64_t>(size);
  if (address >= c.imageBase && end <= uint64_t{c.imageBase} + c.imageLength) {
    if (c.accessClass == 1) c.loop.imageWritten = true;
    guardPrefetch(c, address - c.imageBase, static_cast<uint32_t>(size));
    return c.image + (address - c.imageBase);
  }
  if (segment == kSS && c.stackTop >= kStackBytes && address >= stackBase(c) &&
      end <= c.stackTop) {
    return c.stack.get() + (address - stackBase(c));
  }
  if (isStringStore(c.opcode) || c.transferOperand) return nullptr;
  return c.scratch;
}

uint8_t* mapOperand(Cpu& c, uint8_t segment, uint16_t offset, int size) {
  return mapLinear(c, linear(c.regs[segment], offset), size, segment);
}

uint16_t effectiveOffset(const Cpu& c) {
  static constexpr uint8_t kBase[8][2] = {{kBX, kSI}, {kBX, kDI}, {kBP, kSI}, {kBP, kDI},
                                          {kSI, 0xFF}, {kDI, 0xFF}, {kBP, 0xFF}, {kBX, 0xFF}};
  uint16_t offset = 0;
  if (c.mod == 0 && c.rm == 6) return fetchWord(c, 2);
  offset = c.regs[kBase[c.rm][0]];
  if (kBase[c.rm][1] != 0xFF) offset = static_cast<uint16_t>(offset + c.regs[kBase[c.rm][1]]);
  if (c.mod == 1) offset = static_cast<uint16_t>(offset + static_cast<int8_t>(fetch(c, 2)));
  if (c.mod == 2) offset = static_cast<uint16_t>(offset + fetchWord(c, 2));
  return offset;
}

uint8_t effectiveSegment(const Cpu& c) {
  if (c.segmentGiven) return c.segment;
  const bool bpBased = c.rm == 2 || c.rm == 3 || (c.rm == 6 && c.mod != 0);
  return bpBased ? kSS : kDS;
}

int resolveMemory(Cpu& c, int size, Operand* out) {
  out->memory = mapOperand(c, effectiveSegment(c), effectiveOffset(c), size);
  out->reg = 0;
  return out->memory == nullptr ? kStopOutside : 0;
}

// ------------------------------------------------------------ stack block
// Items of 2 bytes below the top; a push may not bring the top to the base,
// a pop may not take it past the end.
int push(Cpu& c, uint16_t value) {
  if (c.stackPosition <= 2) return kStopStack;
  c.stackPosition -= 2;
  host::putLe16(c.stack.get() + c.stackPosition, value);
  c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] - 2);
  c.shadowSp = c.regs[kSP];
  return 0;
}

int pop(Cpu& c, uint16_t* value) {
  if (c.stackPosition + 2 > kStackBytes) return kStopStack;
  *value = host::le16(c.stack.get() + c.stackPosition);
  c.stackPosition += 2;
  c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] + 2);
  c.shadowSp = c.regs[kSP];
  return 0;
}

void setStackRegion(Cpu& c, uint32_t stackTop) {
  c.stackTop = stackTop;
  c.shadowSp = c.regs[kSP];
  const uint32_t at = linear(c.regs[kSS], c.regs[kSP]);
  c.stackPosition = at <= stackTop && stackTop - at <= kStackBytes ? kStackBytes - (stackTop - at)
                                                                    : kStackBytes;
}

int moveStackTop(Cpu& c) {
  const uint32_t at = linear(c.regs[kSS], c.regs[kSP]);
  if (at > c.stackTop || c.stackTop - at > kStackBytes) return kStopStackMoved;
  c.stackPosition = kStackBytes - (c.stackTop - at);
  c.shadowSp = c.regs[kSP];
  return 0;
}

}  // namespace sv::emu
