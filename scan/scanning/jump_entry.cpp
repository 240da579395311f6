// Detectors of three jump-entry viruses that encrypt their body with a key
// that changes from copy to copy.  The file begins with a near jump (E9 J)
// into its last few kilobytes, where the decryption loop lies; its bytes
// are taken from the tail copy, d = L - J - 3 bytes before the file's end,
// and only when the tail copy reaches back that far.  V2P6 is recognised by
// the shape of its loop; V2P2 and Casper by running their decryption on a
// copy and comparing the result with a few bytes of the body.
#include <cstring>
#include <iterator>

#include "host/bytes.h"
#include "scan/messages/message_ids.h"
#include "scan/scanning/detector_chain.h"
#include "scan/signatures/matcher.h"

namespace scan {
namespace {

constexpr uint8_t kNearJump = 0xE9;
// The decryptor points at its body with J + 298: the body's address (at
// 100h) when it begins 39 bytes after the jump target.
constexpr uint16_t kBodyPointer = 298;
constexpr size_t kBodyStart = 39;

// Decrypted body bytes the detectors compare, stored biased (plain + 3Dh)
// like the signatures.  Both come from our own specimens: V2P2's 19 are
// bytes 18 to 36 of its body (text), Casper's 10 the body's first bytes
// (PUSH CS, POP DS, CALL, POP DX, ADD DX,0Bh, MOV AH).
constexpr uint8_t kV2p2Reference[19] = {0xA2, 0xA0, 0xA6, 0xAA, 0xA2, 0xAB, 0x6B, 0x93, 0x6F, 0x8D,
                                        0x6F, 0x5D, 0x9F, 0xAC, 0xA1, 0xB6, 0x5D, 0xAF, 0x9E};
constexpr uint8_t kCasperReference[10] = {0x4B, 0x5C, 0x25, 0x3D, 0x3D,
                                          0x97, 0xC0, 0xFF, 0x48, 0xF1};

// V2P6: the loop's 39 bytes lie 1800 to 2500 bytes before the end.
constexpr uint32_t kV2p6Nearest = 1800;
constexpr uint32_t kV2p6Farthest = 2500;
constexpr size_t kV2p6Window = 39;
constexpr uint8_t kMovSp = 0xBC;
constexpr uint8_t kLoop = 0xE2;
// V2P2: 79 bytes, 1200 to 2400 bytes before the end; the result at 57..75.
constexpr uint32_t kV2p2Nearest = 1200;
constexpr uint32_t kV2p2Farthest = 2400;
constexpr size_t kV2p2Window = 79;
constexpr size_t kV2p2LoadSpan = 32;
constexpr size_t kV2p2Compared = 57;
// Casper: the last 1200 bytes of the file; 119 bytes, the result at 39..48.
constexpr uint32_t kCasperSize = 1200;
constexpr uint32_t kCasperPointer = 905;  // L - DI
constexpr size_t kCasperWindow = 119;
constexpr size_t kCasperLoadSpan = 30;
constexpr size_t kCasperCompared = kBodyStart;
constexpr uint8_t kCasperMinSecondsField = 30;  // two-second units

// J of the near jump the file begins with, or false.
bool near_jump(const FileInput& input, uint16_t* j) {
  const uint8_t* h = head_view(input).need(0, 3);
  if (h == nullptr || h[0] != kNearJump) return false;
  *j = host::le16(h + 1);
  return true;
}

// length bytes that begin `back` bytes before the end of the tail copy,
// unbiased into out; false unless they lie in it.
bool from_tail(const FileInput& input, int64_t back, uint8_t* out, size_t length) {
  if (back < static_cast<int64_t>(length) || back > static_cast<int64_t>(input.tailLength)) {
    return false;
  }
  host::ByteView tail(host::memoryBytes(input.tail, input.tailLength));
  const uint8_t* at = tail.need(input.tailLength - static_cast<size_t>(back), length);
  if (at == nullptr) return false;
  unbias_copy(out, at, length);
  return true;
}

// The file begins with a near jump whose target lies d bytes before the
// end, nearest <= d <= farthest, and the tail copy holds at least nearest
// bytes: J and d, or false.
bool jump_target_within(const FileInput& input, uint32_t nearest, uint32_t farthest, uint16_t* j,
                        int64_t* d) {
  if (!near_jump(input, j) || input.tailLength < nearest) return false;
  *d = int64_t{input.lengthSeen} - *j - 3;
  return *d >= nearest && *d <= farthest;
}

struct Loads {
  uint16_t ax = 0, cx = 0, di = 0;
};

// The register loads the decryptors begin with: MOV AX, MOV CX, MOV DI
// with a 16-bit value.
struct Load {
  uint8_t opcode;
  uint16_t Loads::*value;
};
constexpr Load kLoads[] = {{0xB8, &Loads::ax}, {0xB9, &Loads::cx}, {0xBF, &Loads::di}};
constexpr unsigned kAllLoads = (1u << std::size(kLoads)) - 1;

// The three loads among w[0 .. span - 1], passing over the value bytes of
// each load; false unless all three are there.
bool find_loads(const uint8_t* w, size_t span, Loads* loads) {
  unsigned seen = 0;  // bit k: kLoads[k]
  for (size_t i = 0; i < span && seen != kAllLoads;) {
    size_t k = 0;
    while (k < std::size(kLoads) && kLoads[k].opcode != w[i]) ++k;
    if (k == std::size(kLoads)) {
      ++i;
      continue;
    }
    loads->*kLoads[k].value = host::le16(w + i + 1);
    seen |= 1u << k;
    i += 3;
  }
  return seen == kAllLoads;
}

// XOR [DI],AX / XOR [DI],CX / INC DI / INC AX / LOOP over w[39 ..]: the
// word at each byte in turn, while CX has not run out.
void decrypt(uint8_t* w, size_t end, Loads loads) {
  for (size_t p = kBodyStart; p < end; ++p) {
    host::putLe16(w + p, static_cast<uint16_t>(host::le16(w + p) ^ loads.ax ^ loads.cx));
    if (--loads.cx == 0) break;
    ++loads.ax;
  }
}

bool matches_reference(const uint8_t* plain, const uint8_t* reference, size_t length) {
  uint8_t biased[kV2p2Window];
  bias_copy(biased, plain, length);
  return std::memcmp(biased, reference, length) == 0;
}

bool v2p6(const FileInput& input) {
  uint16_t j = 0;
  int64_t d = 0;
  if (!jump_target_within(input, kV2p6Nearest, kV2p6Farthest, &j, &d)) return false;
  uint8_t w[kV2p6Window];
  if (!from_tail(input, d, w, sizeof w) || w[0] == kMovSp) return false;
  const auto key = static_cast<uint16_t>(j + kBodyPointer);
  for (size_t p = 1; p <= 30; ++p) {
    if (host::le16(w + p) != key) continue;
    for (size_t q = p + 2; q <= 37; ++q) {
      if (w[q] != kLoop || w[q + 1] < 0xE0 || w[q + 1] > 0xFC) continue;
      // The loop's target; one before w[0] holds nothing to look at.
      const int64_t t = static_cast<int64_t>(q) + 2 + static_cast<int8_t>(w[q + 1]);
      if (t <= static_cast<int64_t>(p)) continue;
      for (size_t i = static_cast<size_t>(t); i < q; ++i) {
        if (w[i] == 0x30 || w[i] == 0x31) return true;
      }
    }
  }
  return false;
}

bool v2p2(const FileInput& input) {
  uint16_t j = 0;
  int64_t d = 0;
  if (!jump_target_within(input, kV2p2Nearest, kV2p2Farthest, &j, &d)) return false;
  uint8_t w[kV2p2Window];
  Loads loads;
  if (!from_tail(input, d, w, sizeof w) || !find_loads(w, kV2p2LoadSpan, &loads)) return false;
  if (static_cast<uint16_t>(loads.di - j) != kBodyPointer) return false;
  decrypt(w, kV2p2Window - 1, loads);
  return matches_reference(w + kV2p2Compared, kV2p2Reference, sizeof kV2p2Reference);
}

bool casper(const FileInput& input) {
  if (input.lastWrite.second / 2 < kCasperMinSecondsField) return false;
  uint16_t j = 0;
  int64_t d = 0;
  if (!jump_target_within(input, kCasperSize, kCasperSize, &j, &d)) return false;
  uint8_t w[kCasperWindow];
  Loads loads;
  if (!from_tail(input, kCasperSize, w, sizeof w) || !find_loads(w, kCasperLoadSpan, &loads)) {
    return false;
  }
  if (input.lengthSeen - loads.di != kCasperPointer) return false;
  decrypt(w, kCasperWindow - 1, loads);
  return matches_reference(w + kCasperCompared, kCasperReference, sizeof kCasperReference);
}

}  // namespace

DetectorHits detect_v2p6(const FileInput& input) {
  return DetectorHits::one_if(v2p6(input), {kMsgV2P6, nullptr});
}

DetectorHits detect_v2p2(const FileInput& input) {
  return DetectorHits::one_if(v2p2(input), {kMsgV2P2, nullptr});
}

DetectorHits detect_casper(const FileInput& input) {
  return DetectorHits::one_if(casper(input), {kMsgCasper, nullptr});
}

}  // namespace scan
