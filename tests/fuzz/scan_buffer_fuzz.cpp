// libFuzzer target: scan_buffer over random compiled patterns, each held in
// a buffer of exactly its length.  Checks: no read outside a pattern or the
// buffer (AddressSanitizer); the index refuses exactly the patterns of an
// unusable shape; and scan_buffer finds exactly the entries that
// search_pattern finds.
//
// Input: a count byte (1 to 8 patterns); per pattern a length byte and that
// many bytes (pc and pieces, taken as they come); the rest is the buffer.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "scan/signatures/matcher.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t at = 0;
  const int count = 1 + data[at++] % 8;
  std::deque<std::vector<uint8_t>> patterns;
  std::vector<scan::virus_sig> list;
  bool all_usable = true;
  for (int i = 0; i < count && at < size; ++i) {
    const size_t n = data[at++];
    if (n < 1 || size - at < n) return 0;
    std::vector<uint8_t>& p = patterns.emplace_back(data + at - 1, data + at + n);
    p[0] = static_cast<uint8_t>(n + 1);  // the length byte, pattern bytes after it
    at += n;
    list.push_back({scan::sigflag::kCom | scan::sigflag::kWholeBuffer, p.data() + 1, "F [F]"});
    all_usable = all_usable && (p[1] == 0 || scan::pattern_shape(p.data() + 1).ok);
  }
  list.push_back({});
  const int rc = scan::build_sig_index(list.data(), scan::kFileSelectMask, 0,
                                       scan::kFileClassValues, scan::kFileClassCount);
  check(all_usable ? rc == 0 : rc == scan::kBadFirstPieceCount);
  if (rc != 0) return 0;
  std::vector<uint8_t> buffer(data + at, data + size);
  scan::active_kind_mask = scan::sigflag::kCom;
  scan::clear_found(list.data());
  scan::scan_buffer(buffer.data(), buffer.size(), 0);
  for (const scan::virus_sig* e = list.data(); e->pat != nullptr; ++e) {
    const bool found = (e->flags & scan::sigflag::kFound) != 0;
    const bool searched = e->pat[0] != 0 && scan::search_pattern(e->pat, buffer.data(), buffer.size()) >= 0;
    check(found == searched);
  }
  return 0;
}
