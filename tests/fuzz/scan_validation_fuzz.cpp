// libFuzzer target: the validation accumulator over random files with
// random trailing records.  Checks: no read or write outside the buffers
// (AddressSanitizer), the same results whatever pieces the file arrives in,
// a trailing record length that really ends the file, and, for a body
// without a marker followed by one intact record, that record found at the
// body's end with nothing reported.
//
// Input: a settings byte (bit 0 program, bit 1 recovery mode, bit 2 whole
// file sums, bits 4-5 the records appended: none, plain, with extension,
// plain then a copy of it, bit 6 corrupt one byte of them, bit 7 stamps
// that differ), two piece sizes (one byte each, plus 1), a corrupting
// offset byte, then the body.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scan/signatures/matcher.h"
#include "scan/validation/validation.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr scan::FileStamps kStamps{0x4A21, 0x1234};

// The record (and extension) an addition appends to body.
std::vector<uint8_t> record_for(const std::vector<uint8_t>& body, bool extension) {
  uint8_t first[scan::kFirstBlock] = {};
  if (!body.empty()) std::memcpy(first, body.data(), std::min(body.size(), scan::kFirstBlock));
  scan::RecordValues v;
  v.crc12 = uint32_t{scan::checksum16_biased(scan::kChecksumT1, scan::kStartCrc1, body.data(),
                                             body.size())}
                << 16 |
            scan::checksum16_biased(scan::kChecksumT2, scan::kStartCrc2, body.data(), body.size());
  v.crc3 = scan::checksum16_biased(scan::kChecksumT3, scan::kStartCrc3, body.data(), body.size());
  v.length = body.size();
  v.stamps = kStamps;
  v.first = first;
  uint8_t out[scan::kRecordAndExtension];
  scan::build_record(v, extension, out);
  return std::vector<uint8_t>(out, out + (extension ? scan::kRecordAndExtension : scan::kRecordSize));
}

scan::ValidationCheck read(const std::vector<uint8_t>& biased, const scan::ValidationFacts& facts,
                           size_t piece1, size_t piece2) {
  scan::ValidationCheck c;
  scan::reset_validation(c, facts);
  size_t at = 0;
  for (int i = 0; at < biased.size(); ++i) {
    const size_t n = std::min(i % 2 == 0 ? piece1 : piece2, biased.size() - at);
    scan::check_validation(c, biased.data() + at, n, true);
    at += n;
  }
  scan::check_validation(c, nullptr, 0, false);
  return c;
}

bool same(const scan::ValidationCheck& a, const scan::ValidationCheck& b) {
  if (a.found != b.found || a.recordAt != b.recordAt || a.extension != b.extension ||
      a.crc12() != b.crc12() || a.crc3 != b.crc3 || a.wholeSum4 != b.wholeSum4 ||
      a.wholeSum5 != b.wholeSum5 || a.trailing != b.trailing || a.length != b.length ||
      a.differences.count != b.differences.count) {
    return false;
  }
  for (size_t i = 0; i < a.differences.count; ++i) {
    if (std::strcmp(a.differences.items[i], b.differences.items[i]) != 0) return false;
  }
  return true;
}

bool has_marker(const std::vector<uint8_t>& plain) {
  for (size_t i = 0; i + scan::kMarkerSize <= plain.size(); ++i) {
    if (scan::is_stored_marker(plain.data() + i)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t settings = data[0];
  scan::ValidationFacts facts;
  facts.program = (settings & 1) != 0;
  facts.recovery = (settings & 2) != 0;
  facts.wholeFileSums = (settings & 4) != 0;
  facts.stamps = kStamps;
  if ((settings & 0x80) != 0) facts.stamps.time ^= 2;
  const size_t piece1 = size_t{data[1]} + 1, piece2 = size_t{data[2]} * 37 + 1;
  const std::vector<uint8_t> body(data + 4, data + size);
  std::vector<uint8_t> file = body;
  const int records = (settings >> 4) & 3;
  if (records != 0) {
    const std::vector<uint8_t> r = record_for(body, records == 2);
    file.insert(file.end(), r.begin(), r.end());
    if (records == 3) file.insert(file.end(), r.begin(), r.end());
    if ((settings & 0x40) != 0) file[body.size() + data[3] % r.size()] ^= 0x5A;
  }
  std::vector<uint8_t> biased(file);
  scan::bias_buffer(biased.data(), biased.size());

  const scan::ValidationCheck whole = read(biased, facts, biased.size() + 1, 1);
  check(same(whole, read(biased, facts, piece1, piece2)));
  check(whole.length == file.size());
  check(whole.trailing == 0 || whole.trailing == scan::kRecordSize ||
        whole.trailing == scan::kRecordAndExtension);
  check(whole.trailing <= file.size());
  if (whole.trailing != 0) check(scan::is_marker(biased.data() + biased.size() - whole.trailing));
  if (!whole.found) check(whole.differences.count == 0);

  const bool intact = records != 0 && (settings & 0xC0) == 0 && facts.program && !has_marker(body);
  if (intact) {
    check(whole.found && whole.recordAt == body.size());
    check(whole.extension == (records == 2 && facts.recovery));
    check(whole.differences.count == 0);
  }
  return 0;
}
