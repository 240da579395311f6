// libFuzzer target: the scan.dat loader over any file.  The input's first
// block gets a creation time of 0 (so it pairs with a missing names.dat)
// and a correct CRC, so the fuzzer reaches the records behind them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sv/core/job.h"
#include "sv/data/data.h"
#include "sv/data/scandat_format.h"
#include "sv/data/tree.h"
#include "sv/engine/scandat.h"
#include "sv/validation/crc32.h"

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
  // libFuzzer ends without running exit handlers: each run removes what it made.
  gDirectory = "/var/tmp/scandat_fuzz." + std::to_string(getpid());
  std::freopen("/dev/null", "w", stdout);  // console lines of the messages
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
  mkdir(gDirectory.c_str(), 0700);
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
  std::remove(path.c_str());
  rmdir(gDirectory.c_str());
  return 0;
}
