// libFuzzer target: the external virus information file compiler over any
// text.  Checks: no access outside ext_buffer or a line (AddressSanitizer),
// and that whatever compiles also loads into the virus list and indexes,
// since the matcher relies on the compiler's shapes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scan/signatures/ext_file.h"
#include "scan/signatures/matcher.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// One built-in boot-sector record, enciphered.
std::vector<uint8_t> builtin_block() {
  std::vector<uint8_t> b = {0x00, 0x00, 0x08, 0x00, 4, 1, 1, 0x55, 'B', 0, 0, 0, 0, 0};
  scan::apply_keystream(b.data(), b.size());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> text(data, data + size);
  std::FILE* f = size != 0 ? fmemopen(text.data(), size, "rb") : std::tmpfile();
  if (f == nullptr) return 0;
  scan::ExtBuffer ext;
  scan::ExtFailure failure;
  const int count = scan::read_ext_file(f, ext, failure);
  std::fclose(f);
  if (count < 0) {
    check(failure.error != scan::ExtError::kNone);
    (void)scan::format_ext_failure(failure, "FUZZ.TXT");
    return 0;
  }
  check(ext.size >= 1 && ext.bytes[ext.size - 1] == scan::kExtEnd);
  static const std::vector<uint8_t> block = builtin_block();
  scan::VirusTable table;
  check(scan::build_virus_list({block.data(), block.size(), 1}, ext.bytes.get(), ext.size, count,
                               table) == 0);
  scan::prepare_virus_list(table, {});
  check(scan::build_sig_index(table.entries.get(), scan::kFileSelectMask, 0,
                              scan::kFileClassValues, scan::kFileClassCount) == 0);
  scan::bias_buffer(text.data(), text.size());
  scan::active_kind_mask = scan::sigflag::kCom;
  scan::scan_buffer(text.data(), text.size(), 1);
  return 0;
}
