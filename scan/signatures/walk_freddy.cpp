// Freddy: within the first 150 bytes, a backward JNZ or LOOP to code that
// loads through SI, after at least one store through DI and no DOS call;
// then the byte values before the loop instruction must follow the
// engine's profile.
#include <algorithm>

#include "scan/signatures/freddy_profile.h"
#include "scan/signatures/walker_decoder.h"
#include "scan/signatures/walkers.h"

namespace scan {
namespace freddy {

void smoothed_percentages(const uint8_t* bytes, size_t count, int64_t out[256]) {
  int64_t counts[256] = {};
  for (size_t i = 0; i < count; ++i) ++counts[bytes[i]];
  const auto n = static_cast<int64_t>(count);
  for (size_t i = 0; i < 256; ++i)
    out[i] = (2 * kHundredPercent * counts[kProfile[i].byte] + n) / (2 * n);
  for (size_t i = 0; i < 255; ++i) {
    const size_t width = i <= 251 ? 5 : 256 - i;
    int64_t sum = 0;
    for (size_t j = i; j < i + width; ++j) sum += out[j];
    const auto w = static_cast<int64_t>(width);
    const int64_t mean = (2 * sum + w) / (2 * w);
    for (size_t j = i; j < i + width; ++j) out[j] = mean;
  }
}

bool profile_fits(const int64_t smoothed[256]) {
  for (size_t i = 0; i < 256; ++i) {
    const int64_t expected = kProfile[i].expected * kProfileUnit;
    const int64_t off = smoothed[i] > expected ? smoothed[i] - expected : expected - smoothed[i];
    if (off > kProfile[i].tolerance * kProfileUnit + kMargin) return false;
  }
  return true;
}

}  // namespace freddy

namespace {

using walker::Code;

constexpr size_t kHorizon = 150;
constexpr int8_t kMaxLoopDisplacement = -13;
constexpr ptrdiff_t kMinLoopTarget = 13;

// Loads through SI: MOV AL/AX, [SI], LODSB, LODSW.
bool loads_through_si(const Code& code, ptrdiff_t at) {
  const uint8_t op = code[at];
  return ((op == 0x8A || op == 0x8B) && code[at + 1] == 0x04) || op == 0xAC || op == 0xAD;
}

// Position of the decryption loop instruction, or -1 (also for a DOS call
// before it).  A rule that needs the byte after the last one given does
// not apply.
ptrdiff_t find_loop(const Code& code) {
  const auto horizon = static_cast<ptrdiff_t>(std::min(code.size, kHorizon));
  int stores = 0;
  for (ptrdiff_t p = 0; p < horizon; ++p) {
    const uint8_t op = code[p];
    if (op == 0xAA || op == 0xAB) {
      ++stores;
      continue;
    }
    if (!code.has(p, 2)) continue;
    const uint8_t next = code[p + 1];
    if (op == 0xCD && next == 0x21) return -1;
    if ((op == 0x88 || op == 0x89) && next == 0x05) {
      ++stores;
      ++p;
    } else if ((op == 0x75 || op == 0xE2) && code.disp8(p + 1) <= kMaxLoopDisplacement) {
      const ptrdiff_t target = p + 2 + code.disp8(p + 1);
      if (target >= kMinLoopTarget && loads_through_si(code, target) && stores > 0) return p;
    }
  }
  return -1;
}

}  // namespace

int16_t walk_freddy(uint8_t* work, size_t length) {
  const ptrdiff_t loop = find_loop(Code{work, length});
  if (loop < 0) return kWalkNotRecognised;
  int64_t smoothed[256];
  freddy::smoothed_percentages(work, static_cast<size_t>(loop), smoothed);
  return freddy::profile_fits(smoothed) ? kWalkRecognised : kWalkNotRecognised;
}

}  // namespace scan
