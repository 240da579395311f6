// selfcheck [--scan] FILE: appends to FILE a record holding the check value
// of everything before it, so that the program can check its own file at
// start-up (sv's record by default, scan's with --scan).  A file that
// already ends with its matching record is left alone.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "scan/control/selfcheck.h"
#include "sv/control/selfcheck.h"
#include "sv/validation/crc32.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The record each program expects after its first `covered` bytes.
Bytes svRecord(const Bytes& bytes, size_t covered) {
  Bytes record(sv::kCheckRecordSize);
  sv::writeCheckRecord({static_cast<uint32_t>(covered), sv::crc32(bytes.data(), covered)},
                       record.data());
  return record;
}

Bytes scanRecord(const Bytes& bytes, size_t covered) {
  uint32_t r =
      scan::checksum_update(scan::kChecksumT1, scan::kProgramCheckStart, bytes.data(), covered);
  Bytes record(scan::kProgramCheckSize);
  scan::write_program_check({static_cast<uint32_t>(covered), scan::program_check_value(r)},
                            record.data());
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  bool scanRecordWanted = argc == 3 && std::strcmp(argv[1], "--scan") == 0;
  if (argc != 2 && !scanRecordWanted) {
    std::fprintf(stderr, "usage: selfcheck [--scan] FILE\n");
    return 2;
  }
  const char* file = argv[argc - 1];
  auto recordOf = scanRecordWanted ? scanRecord : svRecord;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "selfcheck: %s: cannot open\n", file);
    return 1;
  }
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  size_t size = recordOf(bytes, 0).size();
  if (bytes.size() >= size) {
    size_t covered = bytes.size() - size;
    if (std::equal(bytes.begin() + static_cast<long>(covered), bytes.end(),
                   recordOf(bytes, covered).begin())) {
      return 0;
    }
  }
  if (bytes.size() > UINT32_MAX) {
    std::fprintf(stderr, "selfcheck: %s: too large\n", file);
    return 1;
  }
  Bytes tail = recordOf(bytes, bytes.size());
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "selfcheck: %s: cannot write\n", file);
    return 1;
  }
  return 0;
}
