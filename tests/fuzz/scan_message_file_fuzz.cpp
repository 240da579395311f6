// libFuzzer target: scan's message file loader over any file, with the
// text pool large or small (texts then read from the file on demand).
// Checks: no access outside the file, a line or a record
// (AddressSanitizer); a text is replaced only by one that takes the same
// arguments, and every text, kept or read on demand, ends.
//
// Input: a byte choosing the pool (0: the default, else that many times 64
// bytes), then the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scan/messages/messages.h"

namespace {

std::string gPath;
std::vector<std::string> gBuiltin;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer ends without running exit handlers: each run removes its file.
  gPath = "/tmp/scan_message_file_fuzz." + std::to_string(getpid()) + ".msg";
  for (int n = 0; n < scan::kMessageSlots; ++n) gBuiltin.push_back(scan::get_message(n));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (FILE* f = std::fopen(gPath.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  scan::reset_messages();
  if (data[0] != 0) scan::set_message_pool_limit(size_t{data[0]} * 64);
  scan::load_messages(gPath.c_str());
  for (int n = 0; n < scan::kMessageSlots; ++n) {
    const char* text = scan::get_message(n);
    check(std::strlen(text) < 0x10000);
    check(text == gBuiltin[n] || scan::same_conversions(gBuiltin[n].c_str(), text));
  }
  std::remove(gPath.c_str());
  return 0;
}
