// libFuzzer target: KEEPVAL.VAL read from any bytes.  Checks: no access
// outside the input (AddressSanitizer), and that a file that loads is
// written back in a form that loads to the same contents again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scan/system/keepval.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scan::Keepval keepval;
  if (scan::parse_keepval(host::memoryBytes(data, size), keepval) != 0) return 0;
  bool added = false;
  std::vector<uint8_t> written = scan::keepval_contents(keepval, true, &added);
  scan::Keepval again;
  check(scan::parse_keepval(host::memoryBytes(written.data(), written.size()), again) == 0);
  for (int i = 0; i < scan::keepval::kSlots; ++i) check(again.slots[i] == keepval.slots[i]);
  check(again.others == keepval.others);
  check(scan::keepval_contents(again, true, &added) == written);
  return 0;
}
