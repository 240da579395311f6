// libFuzzer target: the partial and full reads over a random file with a
// small virus list.  Checks: no read or write outside the buffers
// (AddressSanitizer; the buffers are exactly as large as the readers may
// use), no internal error, the kind mask restored, the last region inside
// the buffer, and, with /SWF, the full read finding exactly the class-0
// entries that occur in the file.
//
// Input: a settings byte (kind, /A, /SWF, validation file named), the
// small-file limit, head and tail sizes (one byte each, in 64-byte steps),
// the full-read block size (one byte, in 100-byte steps above 600), a count
// byte and the patterns (a length byte and that many bytes each, as
// scan_buffer_fuzz), then the file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "scan/control/state.h"
#include "scan/scanning/file_reading.h"
#include "scan/signatures/matcher.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const std::string& file_path() {
  static const std::string path = [] {
    char name[] = "/tmp/scan_reading_fuzz.XXXXXX";
    int fd = mkstemp(name);
    check(fd >= 0);
    close(fd);
    return std::string(name);
  }();
  return path;
}

host::FileHandle open_file(const uint8_t* bytes, size_t size) {
  FILE* out = std::fopen(file_path().c_str(), "wb");
  check(out != nullptr && std::fwrite(bytes, 1, size, out) == size);
  std::fclose(out);
  host::FileHandle h = 0;
  check(host::openFile(file_path().c_str(), host::Access::kRead, host::Share::kDenyNone,
                       host::Create::kOpenExisting, &h) == host::kOk);
  return h;
}

constexpr uint32_t kKinds[] = {0x81, 0x89, 0x1042, 0x10, 0x20, 0};

scan::ScannedFile file_for(uint8_t settings) {
  scan::ScannedFile f;
  f.ownKindMask = kKinds[(settings & 7) % 6];
  f.kindMask = f.ownKindMask | (scan::options().allFiles ? 0xCB : 0);
  f.wholeFile = (settings & 0x10) != 0;
  return f;
}

void check_after(const scan::ScannedFile& f, const uint8_t* buffer, size_t bufferSize) {
  check(scan::active_kind_mask == f.kindMask);
  check(f.read.headCount <= scan::kHeadCopySize);
  if (f.read.lastBuffer != nullptr) {
    check(f.read.lastBuffer >= buffer && f.read.lastLength <= bufferSize &&
          f.read.lastBuffer + f.read.lastLength <= buffer + bufferSize);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t settings = data[0];
  scan::Options& o = scan::options();
  o = scan::Options{};
  o.allFiles = (settings & 8) != 0;
  o.validationFile = (settings & 0x20) != 0 ? "V.LST" : "";
  o.smallFileLimit = data[1] * 64;
  o.headSize = data[2] * 64;
  o.tailSize = data[3] * 64;
  const size_t block = std::min<size_t>(600 + size_t{data[4]} * 100, scan::kWorkBufferSize);
  size_t at = 5;
  const int count = 1 + data[at++] % 4;
  std::deque<std::vector<uint8_t>> patterns;
  std::vector<scan::virus_sig> list;
  for (int i = 0; i < count && at < size; ++i) {
    const size_t n = data[at++];
    if (n < 2 || size - at < n) return 0;
    std::vector<uint8_t>& p = patterns.emplace_back(data + at - 1, data + at + n);
    p[0] = static_cast<uint8_t>(n + 1);
    at += n;
    if (p[1] == 0 || !scan::pattern_shape(p.data() + 1).ok) return 0;
    list.push_back({0x4000 | 0x0F00 | 0x00C0 | 0x1000 | 0x3F, p.data() + 1, "F [F]"});
  }
  list.push_back({});
  check(scan::build_sig_index(list.data(), scan::kFileSelectMask, 0, scan::kFileClassValues,
                              scan::kFileClassCount) == 0);
  const uint8_t* content = data + at;
  const size_t length = size - at;

  std::vector<uint8_t> small(scan::kSmallFileRead);
  scan::ScannedFile f = file_for(settings);
  host::FileHandle h = open_file(content, length);
  scan::read_partial(f, small.data(), length, h);
  host::closeFile(h);
  check_after(f, small.data(), small.size());

  std::vector<uint8_t> buffer(block);
  scan::ScannedFile g = file_for(settings);
  scan::clear_found(list.data());
  h = open_file(content, length);
  check(scan::read_full(g, h, buffer.data(), buffer.size()) == 0);
  host::closeFile(h);
  check_after(g, buffer.data(), buffer.size());
  if (g.read.skipped || !g.wholeFile || g.kindMask == 0) return 0;
  check(g.read.lengthSeen == length);
  std::vector<uint8_t> biased(content, content + length);
  scan::bias_buffer(biased.data(), biased.size());
  for (const scan::virus_sig* e = list.data(); e->pat != nullptr; ++e) {
    if (scan::pattern_shape(e->pat).span > static_cast<int>(scan::kBlockOverlap)) continue;
    const bool found = (e->flags & scan::sigflag::kFound) != 0;
    const bool occurs = scan::search_pattern(e->pat, biased.data(), biased.size()) >= 0;
    check(!occurs || found);
  }
  return 0;
}
