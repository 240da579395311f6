// libFuzzer target: the scan.dat reader over any bytes, in memory.  The
// input's first block gets a creation time of 0 (so it pairs with the
// job's unopened names.dat) and a correct CRC, so the fuzzer reaches the
// records behind them.  Each input gets a job of its own, and the arena's
// blocks are returned after it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/bytes.h"
#include "sv/core/arena.h"
#include "sv/core/job.h"
#include "sv/data/data.h"
#include "sv/data/scandat_format.h"
#include "sv/data/tree.h"
#include "sv/data/scandat.h"
#include "sv/signatures/signatures.h"
#include "sv/validation/crc32.h"

namespace {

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
  auto job = std::make_unique<sv::ScanJob>();
  job->display = quiet;
  if (sv::readScanData(*job, host::memoryBytes(data.data(), data.size())) == 0) {
    sv::signatureSetFinish(job->fileSignatures);
    sv::signatureSetFinish(job->skeletonSignatures);
  }
  job.reset();
  sv::arenaRelease();
  return 0;
}
