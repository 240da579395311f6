// Removal from a file: the saved first bytes (COM) or header values (EXE)
// are put back and the virus's bytes cut off.  Every place the record names
// is checked against the file (or the scan window) before anything is
// written; the repaired file is written beside the original and replaces it
// only when complete, so a failure leaves the infected original intact.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "sv/engine/exe_header.h"
#include "sv/engine/removal.h"
#include "sv/messages/console.h"
#include "sv/messages/messages.h"

namespace sv {
namespace {

// How a location value of the record is read.
enum class Locate { kNone, kFileOffset, kFromEntry, kFromEnd, kFromImage };

constexpr int kExePartPage = 0x02;   // bytes in the last 512-byte page
constexpr int kExePageCount = 0x04;  // 512-byte pages, the last one partial
constexpr int kExeInitialSp = 0x10;
constexpr uint64_t kPage = 512;
constexpr uint64_t kMaxPages = 0xFFFF;

Locate comLocate(uint16_t method) {
  switch (method & 0x0F) {
    case 1: return Locate::kFileOffset;
    case 2: return Locate::kFromEntry;
    case 3: return Locate::kFromEnd;
    case 5: return Locate::kFromImage;
    default: return Locate::kNone;
  }
}

Locate exeLocate(uint16_t method) {
  switch (method & 0xF0) {
    case 0x10: return Locate::kFileOffset;
    case 0x20: return Locate::kFromEntry;
    case 0x30: return Locate::kFromEnd;
    case 0x50: return Locate::kFromImage;
    default: return Locate::kNone;
  }
}

// Bytes written over the copied range, at offsets of the new file.
struct Patch {
  uint64_t at = 0;
  std::vector<uint8_t> bytes;
};

// The repaired file: bytes [start, start + length) of the original with the
// patches laid over them.
struct Repair {
  host::FileHandle handle = -1;
  uint64_t start = 0;
  uint64_t length = 0;
  std::vector<Patch> patches;
};

int produceRepaired(void* context, uint64_t at, uint8_t* out, size_t length) {
  const Repair& repair = *static_cast<const Repair*>(context);
  size_t got = 0;
  if (host::readFileAt(repair.handle, repair.start + at, out, length, &got) != host::kOk ||
      got != length) {
    return host::kErrReadFault;
  }
  for (const Patch& patch : repair.patches) {
    for (size_t i = 0; i < patch.bytes.size(); ++i) {
      uint64_t p = patch.at + i;
      if (p >= at && p < at + length) out[p - at] = patch.bytes[i];
    }
  }
  return host::kOk;
}

class FileRemover {
 public:
  FileRemover(ScanJob& job, host::FileHandle handle, uint64_t size, Locate locate)
      : job_(job), handle_(handle), size_(size), locate_(locate) {}

  // count bytes from the place a location value names; false when any of
  // them lies outside the file (or the scan window) or cannot be read.
  bool readSaved(int16_t value, size_t count, std::vector<uint8_t>* out) {
    int64_t at = value;
    if (locate_ == Locate::kFromEntry) at += windowOffset(job_) + entryOffset(job_);
    if (locate_ == Locate::kFromEnd) at = static_cast<int64_t>(size_) - value;
    out->assign(count, 0);
    if (locate_ == Locate::kFromImage) return readImage(at, count, out->data());
    if (at < 0 || static_cast<uint64_t>(at) > size_ || count > size_ - static_cast<uint64_t>(at)) {
      return false;
    }
    size_t got = 0;
    return host::readFileAt(handle_, static_cast<uint64_t>(at), out->data(), count, &got) ==
               host::kOk &&
           got == count;
  }

  // The in-memory image is the scan window as the scan left it (after
  // emulation); its file offsets start at windowOffset.
  bool readImage(int64_t fileOffset, size_t count, uint8_t* out) {
    int64_t index = fileOffset - windowOffset(job_);
    if (index < 0 || index + static_cast<int64_t>(count) > job_.loadedLength) return false;
    std::memcpy(out, windowData(job_) + index, count);
    return true;
  }

  bool planExe(const RemovalRecord& r, Repair* repair);
  bool planCom(const RemovalRecord& r, Repair* repair);

 private:
  ScanJob& job_;
  host::FileHandle handle_;
  uint64_t size_;
  Locate locate_;
};

bool FileRemover::planExe(const RemovalRecord& r, Repair* repair) {
  struct Field {
    int16_t location;
    int headerAt;
  };
  const Field fields[] = {{r.savedSs, exe::kInitialSs}, {r.savedSp, kExeInitialSp},
                          {r.savedIp, exe::kInitialIp}, {r.savedCs, exe::kInitialCs}};
  for (const Field& field : fields) {
    if (field.location == 0) continue;
    Patch patch{static_cast<uint64_t>(field.headerAt), {}};
    if (!readSaved(field.location, 2, &patch.bytes)) return false;
    repair->patches.push_back(patch);
  }
  int64_t newSize = static_cast<int64_t>(size_) - r.suffixLength - r.extraLength;
  if (r.suffixLength < 0 || r.extraLength < 0 || newSize < exe::kHeaderFieldsEnd) return false;
  uint64_t size = static_cast<uint64_t>(newSize);
  uint64_t pages = size / kPage + (size % kPage != 0 ? 1 : 0);
  if (pages > kMaxPages) return false;
  repair->patches.push_back(
      {kExePartPage, {static_cast<uint8_t>(size % kPage), static_cast<uint8_t>(size % kPage >> 8)}});
  repair->patches.push_back(
      {kExePageCount, {static_cast<uint8_t>(pages), static_cast<uint8_t>(pages >> 8)}});
  repair->start = 0;
  repair->length = size;
  return true;
}

// The saved bytes go to offset 0; with a prefix the program is then moved
// back to the start, so only saved bytes that lie at or after the prefix
// stay (moved with it).
bool FileRemover::planCom(const RemovalRecord& r, Repair* repair) {
  int64_t n = static_cast<int64_t>(size_) - r.prefixLength - r.suffixLength;
  if (r.prefixLength < 0 || r.suffixLength < 0 || r.savedCount < 0 || n < 1) return false;
  std::vector<uint8_t> saved;
  if (r.savedCount != 0) {
    if (static_cast<uint64_t>(r.savedCount) > size_) return false;
    if (!readSaved(r.savedOffset, static_cast<size_t>(r.savedCount), &saved)) return false;
  }
  repair->start = static_cast<uint64_t>(r.prefixLength);
  repair->length = static_cast<uint64_t>(n);
  if (saved.size() > repair->start) {
    Patch patch;
    patch.bytes.assign(saved.begin() + static_cast<std::ptrdiff_t>(repair->start), saved.end());
    repair->patches.push_back(patch);
  }
  return true;
}

void showCannotOpen(ScanJob& job, const char* path) {
  clearLine(job);
  char line[kPathBuffer + 64];
  int n = std::snprintf(line, sizeof line, "Error: Cannot open file %s in function remove\n", path);
  consoleWrite(line, n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 1));
}

}  // namespace

int removeFromFile(ScanJob& job, const RemovalRecord& record) {
  const bool exeFile = (job.runFlags & kRunExeFormat) != 0;
  const Locate locate = exeFile ? exeLocate(record.method) : comLocate(record.method);
  if (locate == Locate::kNone || job.activeFile == nullptr) return 1;
  const FileRecord& file = *job.activeFile;
  host::FileHandle handle = -1;
  if (host::openFile(file.path, host::Access::kReadWrite, host::Share::kDenyWrite,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    showCannotOpen(job, file.path);
    return 1;
  }
  uint64_t size = 0;
  bool ok = host::fileSize(handle, &size) == host::kOk && size == recordSize(file);
  FileRemover remover(job, handle, size, locate);
  Repair repair;
  repair.handle = handle;
  ok = ok && (exeFile ? remover.planExe(record, &repair) : remover.planCom(record, &repair));
  ok = ok && host::replaceFileContents(file.path, repair.length, produceRepaired, &repair) ==
                 host::kOk;
  host::closeFile(handle);
  return ok ? 0 : 1;
}

}  // namespace sv
