// Running small nasm programs through the emulator: a COM-style image
// (org 100h, entry at image offset 0, IP 100h) padded with HLT bytes so a
// program that runs off its end stops with -3.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sv/emulator/emulator.h"
#include "tests/sv/engine/window_support.h"

namespace sv::test {

struct Emulation {
  int stop = 0;
  FinalState state{};
  Bytes image;

  uint16_t reg(int index) const { return state.regs[index]; }
};

inline Emulation emulateImage(Bytes image, uint16_t entry = 0, uint16_t ip = 0x100,
                              uint32_t budget = kEmulationBudget,
                              uint32_t loopLimit = kEmulationFurtherLimit) {
  Emulation result;
  uint8_t work[kEmulatorWorkArea] = {};
  EmulationRequest request;
  request.image = image.data();
  request.imageLength = image.size();
  request.entryOffset = entry;
  request.initialIp = ip;
  request.instructionBudget = budget;
  request.furtherLimit = loopLimit;
  request.workArea = work;
  result.stop = emulate(request);
  result.state = finalState(work);
  result.image = std::move(image);
  return result;
}

// Assembles `source` at org 100h and pads it to `size` bytes with F4.
inline Bytes program(const std::string& source, size_t size = 512) {
  Bytes code = assemble("org 0x100\n" + source);
  if (code.size() < size) code.resize(size, 0xF4);
  return code;
}

inline Emulation runProgram(const std::string& source, size_t size = 512) {
  return emulateImage(program(source, size));
}

}  // namespace sv::test
