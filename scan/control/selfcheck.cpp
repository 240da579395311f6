// The program file's check record: written by tools/selfcheck --scan,
// verified at start-up, computed the same way by both.
#include "scan/control/selfcheck.h"

#include <cstring>
#include <memory>

#include "host/host.h"
#include "scan/control/checksum.h"

namespace scan {
namespace {

constexpr uint8_t kProgramCheckMagic[8] = {'V', 'L', 'T', 'S', 'C', 'A', 'N', 'K'};
constexpr uint32_t kProgramCheckStart = 0xFFFFFFFFu;
constexpr size_t kReadBlock = 16384;

}  // namespace

void write_program_check(const ProgramCheck& record, uint8_t* out) {
  std::memcpy(out, kProgramCheckMagic, sizeof kProgramCheckMagic);
  host::putLe32(out + 8, record.coveredLength);
  host::putLe32(out + 12, record.check);
}

bool program_check_of(const host::ByteSource& file, uint64_t covered, uint8_t* buffer,
                      size_t buffer_size, ProgramCheck* record) {
  if (covered > UINT32_MAX || covered > file.size || buffer_size == 0) return false;
  host::ByteCursor in(host::ByteSource{file.memory, file.file, covered});
  uint32_t r = kProgramCheckStart;
  while (in.more()) {
    size_t piece = in.remaining() < buffer_size ? static_cast<size_t>(in.remaining()) : buffer_size;
    if (!in.read(buffer, piece)) return false;
    r = checksum_update(kChecksumT1, r, buffer, piece);
  }
  // The record keeps the low 16 bits of the register.
  *record = ProgramCheck{static_cast<uint32_t>(covered), r & 0xFFFF};
  return true;
}

bool ends_with_program_check(const host::ByteSource& file, uint8_t* buffer, size_t buffer_size) {
  if (file.size < kProgramCheckSize) return false;
  const uint64_t covered = file.size - kProgramCheckSize;
  host::ByteCursor tail(file);
  uint8_t stored[kProgramCheckSize];
  ProgramCheck record;
  uint8_t expected[kProgramCheckSize];
  // The magic and the length first: a file without its record is not read whole.
  if (!tail.seek(covered) || !tail.read(stored, sizeof stored) ||
      std::memcmp(stored, kProgramCheckMagic, sizeof kProgramCheckMagic) != 0 ||
      host::le32(stored + sizeof kProgramCheckMagic) != covered ||
      !program_check_of(file, covered, buffer, buffer_size, &record)) {
    return false;
  }
  write_program_check(record, expected);
  return std::memcmp(stored, expected, sizeof expected) == 0;
}

bool program_file_intact() {
  char path[host::kMaxPath + 1];
  if (host::programPath(path, sizeof path) != host::kOk) return true;
  host::FileHandle handle = -1;
  if (host::openFile(path, host::Access::kRead, host::Share::kDenyNone, host::Create::kOpenExisting,
                     &handle) != host::kOk) {
    return true;
  }
  std::unique_ptr<uint8_t[]> block(new uint8_t[kReadBlock]);
  host::ByteSource file;
  bool intact = host::wholeFile(handle, &file) == host::kOk &&
                ends_with_program_check(file, block.get(), kReadBlock);
  host::closeFile(handle);
  return intact;
}

}  // namespace scan
