// Matching the scan window: file signatures over the raw window, skeleton
// signatures over the entry opcode skeleton, and emulation of suspected
// decryptors followed by a second look with the file signatures.
#include <cstring>

#include "sv/core/job.h"
#include "sv/emulator/emulator.h"
#include "sv/engine/decoder.h"
#include "sv/engine/matching.h"
#include "sv/signatures/signatures.h"

namespace sv {
namespace {

constexpr uint16_t kConfirmBit = 0x8000;  // skeleton id to be confirmed by emulation

// Valid window bytes, never more than the work buffer holds.
size_t windowLength(const ScanJob& job) {
  size_t capacity = job.workBufferSize > kWindowHeader ? job.workBufferSize - kWindowHeader : 0;
  return job.loadedLength < capacity ? job.loadedLength : capacity;
}

bool fastScan(const ScanJob& job) {
  return (job.optionFlags & kOptFast) != 0;
}

bool anyMapAllows(const ScanJob& job, const uint8_t* skeleton, int length) {
  for (const TransitionMap* map = job.transitionMaps; map != nullptr; map = map->next) {
    if (transitionMapAllows(*map, skeleton, length)) return true;
  }
  return false;
}

}  // namespace

uint16_t matchFileSignatures(ScanJob& job) {
  if (job.fileSignatures.count == 0 || job.workBuffer == nullptr) return 0;
  uint16_t id = 0;
  signatureScan(job.fileSignatures, windowData(job), windowLength(job), &id, 1, nullptr, 0);
  return id;
}

uint16_t matchSkeletonSignatures(ScanJob& job) {
  if (job.skeletonSignatures.count == 0 || job.workBuffer == nullptr) return 0;
  size_t length = windowLength(job);
  int32_t entry = entryOffset(job);
  if (entry < 0 || static_cast<size_t>(entry) > length) return 0;
  const uint8_t* data = windowData(job);
  auto* skeleton = reinterpret_cast<uint8_t*>(job.textBuffer);
  int loopMark = 0;
  int steps = buildSkeleton(data, data + entry, skeleton, static_cast<int>(length - entry),
                            kSkeletonSteps, &loopMark);
  int n = kSkeletonSteps + steps;
  if (n < 0) n = 0;
  if (n > kSkeletonSteps) n = kSkeletonSteps;
  uint16_t id = 0;
  if (signatureScan(job.skeletonSignatures, skeleton, static_cast<size_t>(n), &id, 1, data + entry,
                    length - entry) != 0) {
    if ((id & kConfirmBit) != 0 && !fastScan(job)) {
      uint16_t confirmed = emulateAndRescan(job);
      if (confirmed != 0) return confirmed;
    }
    return id;
  }
  if (job.transitionMaps == nullptr || fastScan(job)) return 0;
  if (anyMapAllows(job, skeleton, n) || loopMark == 1) return emulateAndRescan(job);
  return 0;
}

uint16_t emulateAndRescan(ScanJob& job) {
  if (job.workBuffer == nullptr) return 0;
  uint8_t workArea[kEmulatorWorkArea] = {};
  EmulationRequest request;
  request.image = windowData(job);
  request.imageLength = windowLength(job);
  request.entryOffset = static_cast<uint16_t>(entryOffset(job));
  // The IP at which the code at the entry runs, whatever the file's name
  // and however its window was placed (loadScanWindow).
  request.initialIp = job.entryIp;
  request.stackDistance = job.stackDistance;
  request.instructionBudget = kEmulationBudget;
  request.furtherLimit = kEmulationFurtherLimit;
  request.workArea = workArea;
  // The opcode trace is asked for with no room, so nothing is recorded.
  uint16_t traceCount = 0;
  request.mode = kEmulateTraceMode;
  request.traceCount = &traceCount;
  emulate(request);
  return matchFileSignatures(job);
}

}  // namespace sv
