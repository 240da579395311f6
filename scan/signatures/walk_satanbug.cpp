// SatanBug: a long run of filler bytes (prefixes, INC and DEC of DX, BX,
// BP, NOP, flag instructions) with at most three instructions between
// fillers, ended by a short forward jump.
#include <algorithm>
#include <array>

#include "scan/signatures/walker_tables.h"
#include "scan/signatures/walkers.h"

namespace scan {
namespace {

using namespace walker;

constexpr size_t kMinimum = 150;
constexpr size_t kHorizon = 1800;
constexpr int kMaxRun = 3;  // instructions in a row between fillers
constexpr int kEarly = 6;   // an unknown byte before this position rejects
constexpr int8_t kMaxJump = 39;
constexpr int kMinFiller = 140;
constexpr size_t kMinLoopEnd = 150;
constexpr int kMinRuns = 8;

// 0xFF: filler; otherwise the bytes that follow the opcode.
constexpr uint8_t kFiller = 0xFF;
constexpr std::array<uint8_t, 256> byte_classes() {
  std::array<uint8_t, 256> classes{};
  for (const LengthRow& row : kSatanBugLengths) classes[row.opcode] = row.bytes;
  for (uint8_t filler : kSatanBugFiller) classes[filler] = kFiller;
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = byte_classes();

}  // namespace

int16_t walk_satanbug(uint8_t* work, size_t length) {
  if (length < kMinimum) return kWalkTooShort;
  const Code code{work, length};
  const size_t horizon = std::min(length, kHorizon);
  int filler = 0;
  int run = 0;
  int runs = 0;
  size_t p = 0;
  while (p < horizon) {
    const uint8_t op = code[static_cast<ptrdiff_t>(p)];
    if (kClasses[op] == kFiller) {
      ++filler;
      if (run > 0) {
        ++runs;
        run = 0;
      }
      ++p;
    } else if (op == 0xEB) {
      if (!code.has(static_cast<ptrdiff_t>(p), 2)) return kWalkNotRecognised;
      const int8_t d = code.disp8(static_cast<ptrdiff_t>(p) + 1);
      if (d < 0 || d > kMaxJump) return kWalkNotRecognised;
      const bool recognised = filler >= kMinFiller && p >= kMinLoopEnd && runs >= kMinRuns;
      return recognised ? kWalkRecognised : kWalkNotRecognised;
    } else {
      if (run >= kMaxRun) return kWalkNotRecognised;
      if (kClasses[op] == 0 && p < kEarly) return kWalkNotRecognised;
      ++run;
      p += 1u + kClasses[op];
    }
  }
  return kWalkNotRecognised;
}

}  // namespace scan
