// libFuzzer target: the scan.dat loader over any file.  The input's first
// block gets a creation time of 0 (so it pairs with a missing names.dat)
// and a correct CRC, so the fuzzer reaches the records behind them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/job.h"
#include "data/data.h"
#include "data/scandat_format.h"
#include "validation/crc32.h"

namespace {

std::string gDirectory;

int quiet(sv::ScanJob&, const sv::MessageRequest&) {
  return 0;
}

// Offset of the first block's CRC field, or 0 when the input has none.
size_t crcOffset(const std::vector<uint8_t>& data) {
  for (size_t i = sv::scandat::kLeadLength; i < data.size(); ++i) {
    if (data[i] == sv::scandat::kTextEnd) return i + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/var/tmp/scandat_fuzzXXXXXX";
  gDirectory = mkdtemp(pattern);
  std::freopen("/dev/null", "w", stdout);  // console lines of the messages
  std::atexit([] { std::filesystem::remove_all(gDirectory); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::vector<uint8_t> data(bytes, bytes + size);
  size_t crcAt = crcOffset(data);
  if (crcAt != 0 && data.size() >= crcAt + 4 + 6) {
    std::memset(data.data() + crcAt + 6, 0, 4);  // creation time
    uint32_t crc = sv::crc32(data.data() + crcAt + 4, data.size() - crcAt - 4);
    std::memcpy(data.data() + crcAt, &crc, 4);
  }
  std::string path = gDirectory + "/scan.dat";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  static sv::ScanJob job;  // the loader's records live in the arena anyway
  job.display = quiet;
  job.workBufferSize = sv::kDefaultWorkBuffer;
  std::snprintf(job.programDirectory, sizeof job.programDirectory, "%s/", gDirectory.c_str());
  sv::buildDataPath(job, job.scanDataPath, "scan.dat");
  sv::loadDataFiles(job);
  sv::closeTree(job.namesTree);
  return 0;
}
