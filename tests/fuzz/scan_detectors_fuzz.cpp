// libFuzzer target: every special detector, and the chain, over a file in
// memory with the head and tail copies the scan keeps of it.  Input: one
// byte of flags, two bytes of parameters, then the file (at most 70,000
// bytes).  Flags: bit 0 builds a Windows program around the file (below);
// bit 1 makes the file source shorter than the length seen by the first
// parameter byte (a file that shrank while it was read); bit 2 cuts the
// tail copy to 16 times the second parameter byte; bit 3 gives the stamp
// 60 seconds (so Casper looks).
// The Windows program: the next ten bytes are the NE header's offset, the
// entry segment's number, the segment table's offset, the segment's
// position and the entry IP (words); they are written into an "MZ" header,
// an "NE" header and its segment table wherever those fit, and the WinVir
// entry bytes where the entry then lies.
// Checks: no access outside the bytes given (AddressSanitizer; the copies
// are allocated at exactly their sizes), no leak, and sound results.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/bytes.h"
#include "scan/scanning/detector_chain.h"
#include "tests/scan/signatures/scanned_file.h"

namespace {

constexpr size_t kMaxFile = 70000;
constexpr uint8_t kWinVirEntry[] = {0xFC, 0x06, 0x1E, 0x07, 0xBE, 0x6E, 0x01, 0xBF};

void check(bool condition) {
  if (!condition) std::abort();
}

void put16(std::vector<uint8_t>& file, uint64_t at, uint16_t value) {
  if (host::contains(file.size(), at, 2)) host::putLe16(&file[at], value);
}

void windows_program(std::vector<uint8_t>& file, const uint8_t* p) {
  const uint16_t ne = host::le16(p), segment = host::le16(p + 2), table = host::le16(p + 4);
  const uint16_t position = host::le16(p + 6), ip = host::le16(p + 8);
  if (file.size() < 64) file.resize(64);
  file[0] = 'M';
  file[1] = 'Z';
  put16(file, 0x3C, ne);
  put16(file, ne, 0x454E);  // "NE"
  put16(file, uint64_t{ne} + 0x14, ip);
  put16(file, uint64_t{ne} + 0x16, segment);
  put16(file, uint64_t{ne} + 0x22, table);
  put16(file, uint64_t{ne} + table + 8 * (uint64_t{segment} - 1), position);
  const auto entry = static_cast<uint16_t>(position * 16 + ip);
  if (host::contains(file.size(), entry, sizeof kWinVirEntry))
    std::copy(std::begin(kWinVirEntry), std::end(kWinVirEntry), file.begin() + entry);
}

void check_hits(const scan::DetectorHits& hits) {
  check(hits.count >= 0 && hits.count <= scan::DetectorHits::kMost);
  for (int i = 0; i < hits.count; ++i) check(scan::detector_hit_name(hits.hit[i]) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0], shrink = data[1], tail = data[2];
  data += 3;
  size -= 3;
  std::vector<uint8_t> file;
  if ((flags & 1) != 0) {
    if (size < 10) return 0;
    file.assign(data + 10, data + std::min(size, kMaxFile + 10));
    windows_program(file, data);
  } else {
    file.assign(data, data + std::min(size, kMaxFile));
  }
  const size_t tailLength = (flags & 4) != 0 ? size_t{tail} * 16 : scan::testing::kScannedTail;
  scan::testing::ScannedFile scanned(file, (flags & 8) != 0 ? 60 : 0, tailLength);
  if ((flags & 2) != 0) {
    scanned.input.file.size = file.size() - std::min<size_t>(shrink, file.size());
  }
  const scan::FileInput& input = scanned.input;
  for (const scan::ChainDetector& detector : scan::kDetectorChain)
    check_hits(detector.detect(input));
  const scan::DetectorHits chain = scan::run_detector_chain(input, false);
  check_hits(chain);
  check(scan::run_detector_chain(input, true).empty());
  return 0;
}
