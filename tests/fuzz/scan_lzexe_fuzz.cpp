// libFuzzer target: the LZEXE test and expansion of a random file held in
// memory (the head copy is its first 2048 bytes).  Checks: no read or write
// outside a buffer (AddressSanitizer), and the windows, start regions and
// tail the sink is given (unpack_fuzz_sink.h).
#include <algorithm>
#include <cstdint>

#include "host/bytes.h"
#include "tests/fuzz/unpack_fuzz_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t head = std::min<size_t>(size, 2048);
  scan::is_lzexe(data, head);
  unpack_fuzz::Checker checker;
  const scan::Expansion result =
      scan::expand_lzexe(data, head, host::memoryBytes(data, size), checker.sink());
  checker.finish(result);
  unpack_fuzz::check(checker.entries == 0);
  return 0;
}
