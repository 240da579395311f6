// selfcheck FILE: appends to FILE a record holding the CRC-32 of everything
// before it, so that the program can check its own file at start-up.  A file
// that already ends with a matching record is left alone.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "sv/control/selfcheck.h"
#include "sv/validation/crc32.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: selfcheck FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "selfcheck: %s: cannot open\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  in.close();
  if (bytes.size() >= sv::kCheckRecordSize) {
    sv::CheckRecord old;
    size_t covered = bytes.size() - sv::kCheckRecordSize;
    if (sv::parseCheckRecord(bytes.data() + covered, &old) && old.coveredLength == covered &&
        old.crc == sv::crc32(bytes.data(), covered)) {
      return 0;
    }
  }
  if (bytes.size() > UINT32_MAX) {
    std::fprintf(stderr, "selfcheck: %s: too large\n", argv[1]);
    return 1;
  }
  sv::CheckRecord record{static_cast<uint32_t>(bytes.size()),
                         sv::crc32(bytes.data(), bytes.size())};
  uint8_t tail[sv::kCheckRecordSize];
  sv::writeCheckRecord(record, tail);
  std::ofstream out(argv[1], std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(tail), sizeof(tail));
  if (!out.flush()) {
    std::fprintf(stderr, "selfcheck: %s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
