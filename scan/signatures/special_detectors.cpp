// The detectors that look at a program's header and entry code: WinVir,
// Irish_3, Whale and PS-MPC.  Each reads only bytes that are there: a field
// or a piece of code that lies outside what the file (or the head copy)
// holds ends the detector without a hit.
#include <algorithm>
#include <cstring>

#include "host/dos_formats.h"
#include "scan/messages/message_ids.h"
#include "scan/messages/messages.h"
#include "scan/signatures/detectors.h"

namespace scan {
namespace {

constexpr uint8_t kNearJump = 0xE9;

bool exe_format(const FileInput& input) {
  return input.headCount >= 2 && host::isExeSignature(input.head[0], input.head[1]);
}

// ------------------------------------------------------------- WinVir
constexpr size_t kNeRead = 512;           // bytes read at the NE header
constexpr size_t kNeEntryIp = 0x14;       // NE header fields (words)
constexpr size_t kNeEntrySegment = 0x16;  // 1-based number of the entry segment
constexpr size_t kNeSegmentTable = 0x22;  // offset from the NE header
constexpr size_t kSegmentEntrySize = 8;   // first word: the segment's position
// The segment's position is taken in 16-byte units whatever alignment the
// header states, and the entry offset is a 16-bit number.
constexpr uint32_t kWinVirUnit = 16;
constexpr uint8_t kWinVirEntry[] = {0xFC, 0x06, 0x1E, 0x07, 0xBE, 0x6E, 0x01, 0xBF};

bool ne_signature(const uint8_t* s) {
  return (s[0] == 'N' && s[1] == 'E') || (s[0] == 'E' && s[1] == 'N');
}

bool winvir(const FileInput& input) {
  if (!exe_format(input)) return false;
  uint16_t neOffset = 0;
  if (!head_view(input).u16At(host::exe::kNewHeaderOffset, &neOffset)) return false;
  uint8_t header[kNeRead];
  host::ByteView ne(host::memoryBytes(header, read_input(input, neOffset, header, kNeRead)));
  const uint8_t* signature = ne.need(0, 2);
  if (signature == nullptr || !ne_signature(signature)) return false;
  uint16_t ip = 0, segment = 0, table = 0, position = 0;
  if (!ne.u16At(kNeEntryIp, &ip) || !ne.u16At(kNeEntrySegment, &segment) ||
      !ne.u16At(kNeSegmentTable, &table) || segment == 0) {
    return false;
  }
  if (!ne.u16At(uint64_t{table} + kSegmentEntrySize * (segment - 1u), &position)) return false;
  const auto entry = static_cast<uint16_t>(position * kWinVirUnit + ip);
  uint8_t code[sizeof kWinVirEntry];
  return read_input(input, entry, code, sizeof code) == sizeof code &&
         std::memcmp(code, kWinVirEntry, sizeof code) == 0;
}

// ------------------------------------------------------------ Irish_3
constexpr uint32_t kIrish3MinLength = 1100;  // files longer than this
constexpr size_t kIrish3Head = 21;

bool mov_like(uint8_t byte) {
  return (byte & 0xB8) == 0xB8;
}
bool inc_dec(uint8_t byte) {
  return byte >= 0x40 && byte <= 0x4F;
}

bool irish3(const FileInput& input) {
  if (input.lengthSeen <= kIrish3MinLength) return false;
  const uint8_t* h = head_view(input).need(0, kIrish3Head);
  if (h == nullptr) return false;
  if (!mov_like(h[0]) || !mov_like(h[3]) || (h[6] != 0x03 && h[6] != 0x33) || !mov_like(h[8]) ||
      h[13] != 0x31 || h[20] != 0x75) {
    return false;
  }
  // A JMP to the next instruction (EB 00) among INC and DEC at 15..19.
  for (size_t i = 15; i <= 18; ++i) {
    if (h[i] != 0xEB || h[i + 1] != 0x00) continue;
    bool others = true;
    for (size_t j = 15; j <= 19; ++j) {
      if (j != i && j != i + 1 && !inc_dec(h[j])) others = false;
    }
    if (others) return true;
  }
  return false;
}

// -------------------------------------------------------------- Whale
constexpr size_t kWhaleMinHead = 32;
constexpr uint32_t kWhaleMinLength = 9100;  // files longer than this
constexpr uint32_t kWhaleComReach = 4096;   // the jump target lies this close to the end
constexpr uint16_t kWhaleSumKey = 0x1501;
constexpr uint32_t kWhaleBack = 9147;  // the 32 bytes this far before the target must exist
constexpr size_t kWhaleProbe = 32;
constexpr size_t kWhaleCodeRead = 64;
constexpr int32_t kWhaleExeReach = 15000;  // the entry lies less than this before the end
constexpr uint8_t kWhaleEntry[] = {0xE9, 0xB8, 0x23};

// A conditional jump at p whose displacement byte is there and lies
// outside 40h..B0h.
bool far_displacement(const uint8_t* s, size_t n, const uint8_t* p) {
  if (p == s + n || p + 1 == s + n) return false;
  return p[1] < 0x40 || p[1] > 0xB0;
}

bool whale_com(const FileInput& input, const uint8_t* h) {
  const uint32_t length = input.lengthSeen;
  const auto target = static_cast<uint16_t>(host::le16(h + 1) + 3);
  if (length <= kWhaleMinLength || h[0] != kNearJump || target > length ||
      length - target >= kWhaleComReach) {
    return false;
  }
  if (static_cast<uint16_t>(host::le16(h) + host::le16(h + 2) +
                            (host::le16(h + 4) ^ kWhaleSumKey)) != 0) {
    return false;
  }
  if (target < kWhaleBack || !host::contains(length, target - kWhaleBack, kWhaleProbe))
    return false;
  uint8_t s[kWhaleCodeRead];
  const size_t n = read_input(input, target, s, sizeof s);
  const uint8_t* jnz = std::find(s, s + n, 0x75);
  const uint8_t* jz = std::find(s, s + n, 0x74);
  if (jnz == s + n && jz == s + n) return false;
  if (std::find(s, s + n, 0x23) == s + n && std::find(s, s + n, 0xDC) == s + n) return false;
  return far_displacement(s, n, jnz) || far_displacement(s, n, jz);
}

bool whale_exe(const FileInput& input) {
  host::ByteView head = head_view(input);
  host::ExeHeader header;
  if (!host::readExeHeader(head, 0, &header)) return false;
  if (header.ip != 1 || input.lengthSeen <= kWhaleMinLength) return false;
  const uint32_t entry =
      (uint32_t{header.headerParagraphs} + header.cs) * host::exe::kParagraph + 1;
  if (static_cast<int32_t>(input.lengthSeen - entry) >= kWhaleExeReach) return false;
  uint8_t code[sizeof kWhaleEntry + 2];
  return read_input(input, entry, code, sizeof code) == sizeof code &&
         std::memcmp(code, kWhaleEntry, sizeof kWhaleEntry) == 0 &&
         host::isExeSignature(code[3], code[4]);
}

bool whale(const FileInput& input) {
  const uint8_t* h = head_view(input).need(0, kWhaleMinHead);
  if (h == nullptr) return false;
  return exe_format(input) ? whale_exe(input) : whale_com(input, h);
}

// ------------------------------------------------------------- PS-MPC
constexpr uint32_t kPsMpcMinLength = 500;  // files longer than this
constexpr uint32_t kPsMpcNearest = 500;    // the entry lies between these
constexpr uint32_t kPsMpcFarthest = 6000;  // distances before the end
constexpr size_t kPsMpcWindow = 176;
constexpr uint8_t kPsMpcFill = 0x90;

// The entry point as this detector computes it: an EXE's header entry
// (20-bit CS:IP, then the header), or the target of a near jump at byte 0
// or 1 (a 16-bit offset, as the jump itself computes it).
bool ps_mpc_entry(const FileInput& input, uint32_t* entry) {
  host::ByteView head = head_view(input);
  if (exe_format(input)) {
    host::ExeHeader h;
    if (!host::readExeHeader(head, 0, &h)) return false;
    *entry = ((uint32_t{h.cs} * host::exe::kParagraph + h.ip) & 0xFFFFF) +
             uint32_t{h.headerParagraphs} * host::exe::kParagraph;
    return true;
  }
  const uint8_t* h = head.need(0, 3);
  if (h == nullptr) return false;
  if (h[0] == kNearJump) {
    *entry = static_cast<uint16_t>(host::le16(h + 1) + 3);
    return true;
  }
  h = head.need(0, 4);
  if (h == nullptr || h[1] != kNearJump) return false;
  *entry = static_cast<uint16_t>(host::le16(h + 2) + 4);
  return true;
}

// XOR CS:[r], key16 / two equal one-byte INCs / a one-byte DEC / JNZ back,
// the loop found at w[at].
bool ps_mpc_loop(const uint8_t* w, size_t at) {
  return w[at] != 0 && w[at + 1] == w[at] && w[at + 2] != 0 && w[at + 3] == 0x75 &&
         (w[at + 4] == 0xF6 || w[at + 4] == 0xF5);
}

bool ps_mpc(const FileInput& input) {
  uint32_t entry = 0;
  if (input.lengthSeen <= kPsMpcMinLength || !ps_mpc_entry(input, &entry)) return false;
  if (entry >= input.lengthSeen) return false;
  const uint32_t distance = input.lengthSeen - entry;
  if (entry != 0 && (distance <= kPsMpcNearest || distance >= kPsMpcFarthest)) return false;
  uint8_t w[kPsMpcWindow];
  std::fill(w, w + sizeof w, kPsMpcFill);
  if (read_input(input, entry, w, sizeof w) <= 2) return false;
  return w[0] != 0 && w[3] != 0 && w[6] == 0x2E && w[7] == 0x81 &&
         (ps_mpc_loop(w, 11) || ps_mpc_loop(w, 12));
}

}  // namespace

const char* detector_hit_name(const DetectorHit& hit) {
  return hit.message != 0 ? get_message(hit.message) : hit.name;
}

DetectorHits detect_winvir(const FileInput& input) {
  return DetectorHits::one_if(winvir(input), {kMsgWinVir, nullptr});
}

DetectorHits detect_irish3(const FileInput& input) {
  return DetectorHits::one_if(irish3(input), {kMsgIrish3, nullptr});
}

DetectorHits detect_whale(const FileInput& input) {
  return DetectorHits::one_if(whale(input), {kMsgWhale, nullptr});
}

DetectorHits detect_ps_mpc(const FileInput& input) {
  return DetectorHits::one_if(ps_mpc(input), {0, "PS-MPC"});
}

}  // namespace scan
