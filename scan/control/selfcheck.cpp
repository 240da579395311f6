// scan's rule for the check record of its program file, and the start-up
// check against it.
#include "scan/control/selfcheck.h"

#include <memory>

#include "host/host.h"
#include "scan/control/checksum.h"

namespace scan {
namespace {

constexpr size_t kReadBlock = 16384;

// One checksum step over the table kChecksumT1, carrying on from the running value r, so that a
// file can be checked block by block.
uint32_t first_checksum_step(uint32_t r, const uint8_t* bytes, size_t size) {
  return checksum_update(kChecksumT1, r, bytes, size);
}

}  // namespace

const host::CheckRule kProgramCheck{
    {'V', 'L', 'T', 'S', 'C', 'A', 'N', 'K'}, 0xFFFFFFFFu, first_checksum_step, 0xFFFFu};

bool program_file_intact() {
  char path[host::kMaxPath + 1];
  // A program path that cannot be found or opened counts as intact, so start-up goes on.
  if (host::programPath(path, sizeof path) != host::kOk) return true;
  host::FileHandle handle = -1;
  if (host::openFile(path, host::Access::kRead, host::Share::kDenyNone, host::Create::kOpenExisting,
                     &handle) != host::kOk) {
    return true;
  }
  // Scratch buffer handed to endsWithCheckRecord for reading; unique_ptr frees it on return.
  std::unique_ptr<uint8_t[]> block(new uint8_t[kReadBlock]);
  host::ByteSource file;
  // Intact only when the whole file could be taken as a source and it ends with a record matching
  // kProgramCheck; the handle is closed either way.
  bool intact = host::wholeFile(handle, &file) == host::kOk &&
                host::endsWithCheckRecord(kProgramCheck, file, block.get(), kReadBlock);
  host::closeFile(handle);
  return intact;
}

}  // namespace scan
