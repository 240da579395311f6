// libFuzzer target: the scan window loader over a file image in memory.
// The first 6 input bytes choose the options and the size the FileRecord
// claims; the rest is the file.  Checks: no read outside the work buffer or
// the file (AddressSanitizer), a bounded number of reads, and a window
// whose entry lies inside the loaded bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sv/core/job.h"
#include "sv/engine/decoder.h"
#include "sv/engine/window.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t control = data[0];
  uint32_t claimed = 0;
  std::memcpy(&claimed, data + 1, 4);
  const sv::WindowSource source(host::memoryBytes(data + 6, size - 6));
  // Mostly the real size; sometimes whatever the header bytes say.
  const uint32_t recordSize = (control & 0x80) ? claimed : static_cast<uint32_t>(source.size());

  auto job = std::make_unique<sv::ScanJob>();
  if (control & 1) job->optionFlags |= sv::kOptFast;
  if (control & 2) job->optionFlags |= sv::kOptCv;
  if (control & 4) job->optionFlags |= sv::kOptStd;
  job->scanWindowSize = (control & 1) ? 1024 : 2048;
  // Exactly the buffer the program allocates, so ASan sees any overrun.
  std::vector<uint8_t> buffer(job->workBufferSize + sv::kGuardBytes, 0xA5);
  job->workBuffer = buffer.data();
  int bytes = job->workBufferSize;
  const char* path = (control & 8) ? "C:\\FUZZ.COM" : "C:\\FUZZ.EXE";
  const int result = sv::loadScanWindowFrom(*job, source, path, recordSize, buffer.data(), &bytes);

  check(source.sourceReads() <= 4 + sv::kMaxFollowedWindows);
  check(bytes == (result > 0 ? result : 0));
  const int loaded = job->loadedLength;
  const int entry = sv::entryOffset(*job);
  check(loaded <= job->workBufferSize - static_cast<int>(sv::kWindowHeader));
  check(entry >= 0 && entry <= loaded);
  if (result > 0) check(result == loaded);

  // What the matcher does next: the skeleton at the entry, and a trace.
  uint8_t skeleton[sv::kSkeletonSteps];
  int loopMark = 0;
  uint8_t* window = sv::windowData(*job);
  const int steps = sv::buildSkeleton(window, window + entry, skeleton, loaded - entry,
                                      sv::kSkeletonSteps, &loopMark);
  check(steps <= 0 && steps >= -sv::kSkeletonSteps);
  int32_t target = 0;
  int info = 0;
  sv::traceEntry(*job, window + entry, 26, loaded - entry, &target, &info);
  return 0;
}
