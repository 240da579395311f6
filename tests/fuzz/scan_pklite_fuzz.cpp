// libFuzzer target: the PKLITE test and expansion of a random file held in
// memory (the head copy is its first 2048 bytes).  Checks: no read or write
// outside a buffer (AddressSanitizer), the windows, start regions and tail
// the sink is given (unpack_fuzz_sink.h), and nothing expanded unless the
// head test answers that the file can be.
#include <algorithm>
#include <cstdint>

#include "host/bytes.h"
#include "tests/fuzz/unpack_fuzz_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t head = std::min<size_t>(size, 2048);
  const scan::PkliteTest test = scan::is_pklite(data, head);
  unpack_fuzz::Checker checker;
  const scan::Expansion result =
      scan::expand_pklite(data, head, host::memoryBytes(data, size), checker.sink());
  checker.finish(result);
  if (test != scan::kPklite) unpack_fuzz::check(result == scan::Expansion::kNotExpanded);
  return 0;
}
