// String instructions.  Repeated MOVS and STOS handle the whole block at
// once inside the image; repeated CMPS and SCAS run element by element.
// Every element a repeated instruction handles counts against the run's
// element budget.
#include <cstring>
#include <utility>

#include "sv/emulator/alu.h"
#include "sv/emulator/handlers.h"

namespace sv::emu {
namespace {

constexpr uint32_t kLongestBlock = 0xFFFD;

int16_t elementStep(const Cpu& c) {
  const int16_t size = c.operandSize;
  return flag(c, kDF) ? static_cast<int16_t>(-size) : size;
}

void advance(Cpu& c, uint8_t reg, int32_t bytes) {
  c.regs[reg] = static_cast<uint16_t>(c.regs[reg] + bytes);
}

bool chargeElements(Cpu& c, uint32_t count) {
  if (count > c.elementBudget - c.elements) return false;
  c.elements += count;
  return true;
}

// The image bytes of a block of `bytes` whose first element is at
// segment:offset (the block runs downward with DF set); null when either
// end lies outside the image.
uint8_t* imageBlock(Cpu& c, uint8_t segment, uint16_t offset, uint32_t bytes) {
  const uint32_t first = linear(c.regs[segment], offset);
  const uint32_t back = bytes - c.operandSize;
  if (flag(c, kDF) && back > first) return nullptr;
  const uint32_t low = flag(c, kDF) ? first - back : first;
  if (low < c.imageBase || uint64_t{low} + bytes > uint64_t{c.imageBase} + c.imageLength) {
    return nullptr;
  }
  c.loop.imageWritten = true;
  guardPrefetch(c, low - c.imageBase, bytes);
  return c.image + (low - c.imageBase);
}

// REP MOVS / REP STOS with CX elements.
int blockTransfer(Cpu& c) {
  const uint32_t count = c.regs[kCX];
  if (count == 0) return 0;
  const uint32_t bytes = count * c.operandSize;
  if (bytes > kLongestBlock) return kStopOutside;
  if (!chargeElements(c, count)) return kStopBudget;
  uint8_t* destination = imageBlock(c, kES, c.regs[kDI], bytes);
  if (destination == nullptr) return kStopOutside;
  if (c.opcode == 0xA4 || c.opcode == 0xA5) {
    const uint8_t* source = imageBlock(c, c.segment, c.regs[kSI], bytes);
    if (source == nullptr) return kStopOutside;
    std::memmove(destination, source, bytes);
    advance(c, kSI, elementStep(c) * static_cast<int32_t>(count));
  } else {
    for (uint32_t i = 0; i < bytes; ++i) {
      destination[i] = (i & 1) != 0 && c.operandSize == 2 ? byteReg(c, 4) : byteReg(c, 0);
    }
  }
  advance(c, kDI, elementStep(c) * static_cast<int32_t>(count));
  c.regs[kCX] = 0;
  return 0;
}

// The image bytes of an element at segment:offset, or null.
const uint8_t* imageElement(const Cpu& c, uint8_t segment, uint16_t offset) {
  const uint32_t at = linear(c.regs[segment], offset);
  if (at < c.imageBase || uint64_t{at} + c.operandSize > uint64_t{c.imageBase} + c.imageLength) {
    return nullptr;
  }
  return c.image + (at - c.imageBase);
}

bool inImage(const Cpu& c, uint8_t segment, uint16_t offset) {
  const uint32_t at = linear(c.regs[segment], offset);
  return at >= c.imageBase && at - c.imageBase < c.imageLength;
}

bool isScan(const Cpu& c) {
  return c.opcode == 0xAE || c.opcode == 0xAF;
}

// The two values one CMPS or SCAS compares; operands outside the image come
// from the scratch area.
std::pair<uint16_t, uint16_t> comparedValues(Cpu& c) {
  const int size = c.operandSize;
  const auto read = [&](uint8_t segment, uint16_t offset) {
    const uint8_t* p = imageElement(c, segment, offset);
    if (p == nullptr) p = mapOperand(c, segment, offset, size);
    return size == 1 ? uint16_t{p[0]} : host::le16(p);
  };
  const uint16_t left = isScan(c) ? readOperand(c, Operand{nullptr, kAX}, size)
                                  : read(c.segment, c.regs[kSI]);
  return {left, read(kES, c.regs[kDI])};
}

// Advances the pointers after a comparison; false when one left the image.
bool stepPointers(Cpu& c) {
  if (!isScan(c)) advance(c, kSI, elementStep(c));
  advance(c, kDI, elementStep(c));
  return inImage(c, kES, c.regs[kDI]) && (isScan(c) || inImage(c, c.segment, c.regs[kSI]));
}

}  // namespace

// A4 A5.
int moveString(Cpu& c) {
  if (c.repeatPrefix != 0) return blockTransfer(c);
  const int size = c.operandSize;
  uint8_t* source = mapOperand(c, c.segment, c.regs[kSI], size);
  uint8_t* destination = mapOperand(c, kES, c.regs[kDI], size);
  if (source == nullptr || destination == nullptr) return kStopOutside;
  std::memmove(destination, source, static_cast<size_t>(size));
  advance(c, kSI, elementStep(c));
  advance(c, kDI, elementStep(c));
  return 0;
}

// AA AB.
int storeString(Cpu& c) {
  if (c.repeatPrefix != 0) return blockTransfer(c);
  const int size = c.operandSize;
  uint8_t* destination = mapOperand(c, kES, c.regs[kDI], size);
  if (destination == nullptr) return kStopOutside;
  writeOperand(c, Operand{destination, 0}, size, readOperand(c, Operand{nullptr, kAX}, size));
  advance(c, kDI, elementStep(c));
  return 0;
}

// AC AD: one element, or with a repeat prefix the last of CX elements;
// nothing is loaded from outside the image.
int loadString(Cpu& c) {
  const int size = c.operandSize;
  uint32_t count = 1;
  if (c.repeatPrefix != 0) {
    count = c.regs[kCX];
    if (count == 0) return 0;
    c.regs[kCX] = 0;
  }
  const auto last = static_cast<uint16_t>(c.regs[kSI] + elementStep(c) * static_cast<int32_t>(count - 1));
  const uint32_t at = linear(c.regs[c.segment], last);
  if (at >= c.imageBase && uint64_t{at} + size <= uint64_t{c.imageBase} + c.imageLength) {
    writeOperand(c, Operand{nullptr, kAX}, size, readOperand(c, Operand{c.image + (at - c.imageBase), 0}, size));
  }
  advance(c, kSI, elementStep(c) * static_cast<int32_t>(count));
  return 0;
}

namespace {

// CMPS and SCAS: at most CX times under a repeat prefix, ending early on
// the REPE/REPNE condition or when a pointer leaves the image.  The flags
// are those of the last comparison, computed once at the end.
int compareElements(Cpu& c) {
  if (c.repeatPrefix == 0) {
    const auto [left, right] = comparedValues(c);
    arithmetic(c, kCmp, c.operandSize, left, right);
    stepPointers(c);
    return 0;
  }
  const bool whileEqual = c.repeatPrefix == 0xF3;
  bool compared = false;
  std::pair<uint16_t, uint16_t> last;
  int stop = 0;
  while (c.regs[kCX] != 0) {
    if (!chargeElements(c, 1)) {
      stop = kStopBudget;
      break;
    }
    last = comparedValues(c);
    compared = true;
    const bool inside = stepPointers(c);
    c.regs[kCX] = static_cast<uint16_t>(c.regs[kCX] - 1);
    if ((last.first == last.second) != whileEqual || !inside) break;
  }
  if (compared) arithmetic(c, kCmp, c.operandSize, last.first, last.second);
  return stop;
}

}  // namespace

// A6 A7.
int compareString(Cpu& c) {
  return compareElements(c);
}

// AE AF.
int scanString(Cpu& c) {
  return compareElements(c);
}

}  // namespace sv::emu
