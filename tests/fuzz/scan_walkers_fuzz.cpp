// libFuzzer target: every decryptor walker over a work area of 0 to 6144
// bytes with the image of a whole file behind it, all in memory.  Input:
// two bytes of work-area length (taken modulo 6145), one byte of flags
// (bit 0: the file source delivers one byte less than the file's size, so
// the image cannot be read), then the file; the work area is its head.
// Checks: no access outside the bytes given (AddressSanitizer; each work
// area is allocated at exactly its length), results among the codes, and
// an unchanged work area after an EXE-side walker that only reads it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "scan/signatures/walkers.h"

namespace {

constexpr size_t kMaxWork = 6144;
constexpr size_t kMaxFile = 65534;

void check(bool condition) {
  if (!condition) std::abort();
}

std::unique_ptr<uint8_t[]> head_copy(const uint8_t* file, size_t length) {
  std::unique_ptr<uint8_t[]> work(new uint8_t[length]);
  std::copy(file, file + length, work.get());
  return work;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t* file = data + 3;
  const size_t file_size = std::min(size - 3, kMaxFile);
  const size_t length = std::min<size_t>((data[0] | data[1] << 8) % (kMaxWork + 1), file_size);
  const bool short_source = (data[2] & 1) != 0 && file_size > 0;

  for (const scan::ExeWalker& walker : scan::kExeWalkers) {
    std::unique_ptr<uint8_t[]> work = head_copy(file, length);
    const int16_t result = walker.walk(work.get(), length);
    check(result == 0 || result == scan::kWalkNotRecognised || result == scan::kWalkTooShort);
    // A walker that says it only reads its work area leaves it as it was.
    check(walker.changesCode || std::equal(file, file + length, work.get()));
  }

  std::unique_ptr<uint8_t[]> work = head_copy(file, length);
  scan::WalkerContext context;
  context.file = host::memoryBytes(file, short_source ? file_size - 1 : file_size);
  context.work = work.get();
  context.length = static_cast<uint16_t>(length);
  context.file_size = static_cast<uint16_t>(file_size);
  for (const scan::ComWalker& walker : scan::kComWalkers) {
    std::copy(file, file + length, work.get());
    const int16_t result = walker.walk(context);
    check(result >= scan::kWalkTooShort && result <= 0);
    check(result != scan::kWalkRecognisedByEvidence || walker.walk == scan::walk_commanderbomber);
  }
  return 0;
}
