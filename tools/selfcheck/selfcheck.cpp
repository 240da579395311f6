// selfcheck [--scan] FILE: appends to FILE a record holding the check value
// of everything before it, so that the program can check its own file at
// start-up (sv's record by default, scan's with --scan), by the rule the
// program checks it with.  A file that already ends with its matching
// record is left alone.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/check_record.h"
#include "scan/control/selfcheck.h"
#include "sv/validation/program_check.h"

int main(int argc, char** argv) {
  bool scanRecordWanted = argc == 3 && std::strcmp(argv[1], "--scan") == 0;
  if (argc != 2 && !scanRecordWanted) {
    std::fprintf(stderr, "usage: selfcheck [--scan] FILE\n");
    return 2;
  }
  const char* file = argv[argc - 1];
  const host::CheckRule& rule = scanRecordWanted ? scan::kProgramCheck : sv::kProgramCheck;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "selfcheck: %s: cannot open\n", file);
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const host::ByteSource source = host::memoryBytes(bytes.data(), bytes.size());
  std::vector<uint8_t> piece(16384);
  if (host::endsWithCheckRecord(rule, source, piece.data(), piece.size())) return 0;
  uint8_t record[host::kCheckRecordSize];
  if (!host::checkRecordOf(rule, source, bytes.size(), piece.data(), piece.size(), record)) {
    std::fprintf(stderr, "selfcheck: %s: too large\n", file);
    return 1;
  }
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(record), sizeof record);
  if (!out.flush()) {
    std::fprintf(stderr, "selfcheck: %s: cannot write\n", file);
    return 1;
  }
  return 0;
}
