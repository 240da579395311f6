// The DAME detector: the decryptor walkers over a program's code.  A COM
// file's head goes to the COM-side walkers; then the code at an EXE's
// entry point, at the target of a near jump among a COM file's first three
// bytes, or else the head itself goes to the EXE-side walkers.  One file
// can so be named twice, once by each side.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "host/dos_formats.h"
#include "scan/signatures/detectors.h"
#include "scan/signatures/walkers.h"

namespace scan {
namespace {

constexpr uint32_t kDameMinLength = 2500;  // files longer than this
constexpr size_t kDameCode = 6144;         // the most code the walkers get
constexpr size_t kJumpSearch = 3;          // a near jump at byte 0, 1 or 2
constexpr uint8_t kNearJump = 0xE9;

std::unique_ptr<uint8_t[]> work_area(size_t length) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[std::max<size_t>(length, 1)]);
}

// The code the EXE-side walkers get from a COM file, into code: at the
// target of the first near jump among its first three bytes (a 16-bit
// offset, as the jump computes it); the head when there is none.  Returns
// the count.
size_t com_code(const FileInput& input, const uint8_t* head, size_t headCount, uint8_t* code) {
  for (size_t i = 0; i < kJumpSearch && i + 3 <= headCount; ++i) {
    if (head[i] != kNearJump) continue;
    const auto target = static_cast<uint16_t>(host::le16(head + i + 1) + 3 + i);
    return read_input(input, target, code, kDameCode);
  }
  std::memcpy(code, head, headCount);
  return headCount;
}

}  // namespace

int16_t run_exe_walkers(const uint8_t* code, size_t length) {
  std::unique_ptr<uint8_t[]> work = work_area(length);
  if (!work) return kWalkNoMemory;
  // Each walker gets the code as given: the copy is made again only after
  // a walker that may have changed it.
  std::memcpy(work.get(), code, length);
  for (const ExeWalker& walker : kExeWalkers) {
    if (exe_walk_recognised(walker.walk(work.get(), length)))
      return static_cast<int16_t>(walker.index);
    if (walker.changesCode) std::memcpy(work.get(), code, length);
  }
  return kWalkNotRecognised;
}

int16_t run_com_walkers(const uint8_t* head, size_t length, const host::ByteSource& file) {
  if (file.size > kMaxComWalkFile) return kWalkNotRecognised;
  length = std::min<size_t>(length, UINT16_MAX);
  std::unique_ptr<uint8_t[]> work = work_area(length);
  if (!work) return kWalkNoMemory;
  // The context owns the whole-file image and its copy; both go with it.
  WalkerContext context;
  context.file = file;
  context.work = work.get();
  context.length = static_cast<uint16_t>(length);
  context.file_size = static_cast<uint16_t>(file.size);
  for (const ComWalker& walker : kComWalkers) {
    std::memcpy(work.get(), head, length);
    if (com_walk_recognised(walker.walk(context))) return static_cast<int16_t>(walker.index);
  }
  return kWalkNotRecognised;
}

DetectorHits detect_dame(const FileInput& input) {
  DetectorHits hits;
  const size_t headCount = std::min(input.headCount, kDameCode);
  if (input.lengthSeen <= kDameMinLength || headCount == 0) return hits;
  host::ByteView headView = head_view(input);
  const uint8_t* head = headView.need(0, headCount);
  uint8_t code[kDameCode];
  size_t count = 0;
  if (headCount >= 2 && host::isExeSignature(head[0], head[1])) {
    host::ExeHeader h;
    if (!host::readExeHeader(headView, 0, &h)) return hits;
    const uint64_t entry = (uint64_t{h.headerParagraphs} + h.cs) * host::exe::kParagraph + h.ip;
    count = read_input(input, entry, code, kDameCode);
  } else {
    const int16_t com = run_com_walkers(head, headCount, input.file);
    if (com >= 0) hits.add({0, kComWalkers[com].name});
    count = com_code(input, head, headCount, code);
  }
  // Nothing read at the entry or the jump target: no code for the walkers.
  if (count == 0) return hits;
  const int16_t exe = run_exe_walkers(code, count);
  if (exe >= 0) hits.add({0, kExeWalkers[exe].name});
  return hits;
}

}  // namespace scan
