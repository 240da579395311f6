// selfcheck [--scan] FILE: appends to FILE a record holding the check value
// of everything before it, so that the program can check its own file at
// start-up (sv's record by default, scan's with --scan).  A file that
// already ends with its matching record is left alone.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/bytes.h"
#include "scan/control/selfcheck.h"
#include "sv/validation/program_check.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kPiece = 16384;

// Each program's record, through the routines the program checks it with.
struct Program {
  size_t recordSize;
  bool (*endsWithRecord)(const host::ByteSource& file, uint8_t* buffer, size_t size);
  bool (*recordOf)(const host::ByteSource& file, uint64_t covered, uint8_t* buffer, size_t size,
                   uint8_t* record);
};

bool svRecord(const host::ByteSource& file, uint64_t covered, uint8_t* buffer, size_t size,
              uint8_t* out) {
  sv::CheckRecord record;
  if (!sv::checkRecordOf(file, covered, buffer, size, &record)) return false;
  sv::writeCheckRecord(record, out);
  return true;
}

bool scanRecord(const host::ByteSource& file, uint64_t covered, uint8_t* buffer, size_t size,
                uint8_t* out) {
  scan::ProgramCheck record;
  if (!scan::program_check_of(file, covered, buffer, size, &record)) return false;
  scan::write_program_check(record, out);
  return true;
}

constexpr Program kSv{sv::kCheckRecordSize, sv::endsWithCheckRecord, svRecord};
constexpr Program kScan{scan::kProgramCheckSize, scan::ends_with_program_check, scanRecord};

}  // namespace

int main(int argc, char** argv) {
  bool scanRecordWanted = argc == 3 && std::strcmp(argv[1], "--scan") == 0;
  if (argc != 2 && !scanRecordWanted) {
    std::fprintf(stderr, "usage: selfcheck [--scan] FILE\n");
    return 2;
  }
  const char* file = argv[argc - 1];
  const Program& program = scanRecordWanted ? kScan : kSv;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "selfcheck: %s: cannot open\n", file);
    return 1;
  }
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const host::ByteSource source = host::memoryBytes(bytes.data(), bytes.size());
  Bytes piece(kPiece);
  if (program.endsWithRecord(source, piece.data(), piece.size())) return 0;
  Bytes record(program.recordSize);
  if (!program.recordOf(source, bytes.size(), piece.data(), piece.size(), record.data())) {
    std::fprintf(stderr, "selfcheck: %s: too large\n", file);
    return 1;
  }
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(record.data()),
            static_cast<std::streamsize>(record.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "selfcheck: %s: cannot write\n", file);
    return 1;
  }
  return 0;
}
