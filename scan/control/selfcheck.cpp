// Start-up self-check of the program file against its appended record.
#include "scan/control/selfcheck.h"

#include <memory>

#include "host/host.h"

namespace scan {
namespace {

constexpr size_t kReadBlock = 16384;

bool checkOpenFile(host::FileHandle handle) {
  uint64_t size = 0;
  if (host::fileSize(handle, &size) != host::kOk || size < kProgramCheckSize) return false;
  uint8_t tail[kProgramCheckSize];
  size_t got = 0;
  ProgramCheck record;
  if (host::readFileAt(handle, size - kProgramCheckSize, tail, sizeof tail, &got) != host::kOk ||
      got != sizeof tail || !parse_program_check(tail, &record) ||
      record.coveredLength != size - kProgramCheckSize ||
      host::seekFile(handle, 0, host::Seek::kBegin) != host::kOk) {
    return false;
  }
  std::unique_ptr<uint8_t[]> block(new uint8_t[kReadBlock]);
  uint32_t r = kProgramCheckStart;
  for (uint64_t left = record.coveredLength; left > 0; left -= got) {
    size_t want = left < kReadBlock ? static_cast<size_t>(left) : kReadBlock;
    if (host::readFile(handle, block.get(), want, &got) != host::kOk || got != want) return false;
    r = checksum_update(kChecksumT1, r, block.get(), got);
  }
  return program_check_value(r) == record.check;
}

}  // namespace

bool program_file_intact() {
  char path[host::kMaxPath + 1];
  if (host::programPath(path, sizeof path) != host::kOk) return true;
  host::FileHandle handle = -1;
  if (host::openFile(path, host::Access::kRead, host::Share::kDenyNone, host::Create::kOpenExisting,
                     &handle) != host::kOk) {
    return true;
  }
  bool intact = checkOpenFile(handle);
  host::closeFile(handle);
  return intact;
}

}  // namespace scan
