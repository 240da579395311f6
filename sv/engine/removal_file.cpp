// Removal from a file: the saved first bytes (COM) or header values (EXE)
// are put back and the virus's bytes cut off.  Every place the record names
// is checked against the file (or the scan window) before anything is
// written; the repaired file is written beside the original and replaces it
// only when complete, so a failure leaves the infected original intact.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/bytes.h"
#include "host/dos_formats.h"
#include "host/host.h"
#include "sv/engine/removal.h"
#include "sv/messages/console.h"
#include "sv/messages/messages.h"

namespace sv {
namespace {

// How a location value of the record is read.
enum class Locate { kNone, kFileOffset, kFromEntry, kFromEnd, kFromImage };

namespace exe = host::exe;
constexpr uint64_t kMaxPages = 0xFFFF;
// A repaired program keeps at least the header words a repair writes.
constexpr int64_t kPatchedFieldsEnd = exe::kInitialCs + 2;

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
      : job_(job),
        file_(host::fileBytes(handle, size)),
        image_(host::memoryBytes(windowData(job), job.loadedLength)),
        locate_(locate) {}

  // count bytes from the place a location value names; false when any of
  // them lies outside the file (or the scan window) or cannot be read.
  bool readSaved(int16_t value, size_t count, std::vector<uint8_t>* out) {
    int64_t at = value;
    if (locate_ == Locate::kFromEntry) at += windowOffset(job_) + entryOffset(job_);
    if (locate_ == Locate::kFromEnd) at = static_cast<int64_t>(file_.size()) - value;
    // The in-memory image is the scan window as the scan left it (after
    // emulation); its file offsets start at windowOffset.
    if (locate_ == Locate::kFromImage) at -= windowOffset(job_);
    out->assign(count, 0);
    const host::ByteView& from = locate_ == Locate::kFromImage ? image_ : file_;
    return at >= 0 && from.copy(static_cast<uint64_t>(at), out->data(), count);
  }

  uint64_t size() const { return file_.size(); }
  bool planExe(const RemovalRecord& r, Repair* repair);
  bool planCom(const RemovalRecord& r, Repair* repair);

 private:
  ScanJob& job_;
  const host::ByteView file_;
  const host::ByteView image_;
  Locate locate_;
};

bool FileRemover::planExe(const RemovalRecord& r, Repair* repair) {
  struct Field {
    int16_t location;
    size_t headerAt;
  };
  const Field fields[] = {{r.savedSs, exe::kInitialSs},
                          {r.savedSp, exe::kInitialSp},
                          {r.savedIp, exe::kInitialIp},
                          {r.savedCs, exe::kInitialCs}};
  for (const Field& field : fields) {
    if (field.location == 0) continue;
    Patch patch{field.headerAt, {}};
    if (!readSaved(field.location, 2, &patch.bytes)) return false;
    repair->patches.push_back(patch);
  }
  int64_t newSize = static_cast<int64_t>(size()) - r.suffixLength - r.extraLength;
  if (r.suffixLength < 0 || r.extraLength < 0 || newSize < kPatchedFieldsEnd) return false;
  uint64_t length = static_cast<uint64_t>(newSize);
  uint64_t pages = length / exe::kPageSize + (length % exe::kPageSize != 0 ? 1 : 0);
  if (pages > kMaxPages) return false;
  Patch lastPage{exe::kLastPageBytes, std::vector<uint8_t>(2)};
  host::putLe16(lastPage.bytes.data(), static_cast<uint16_t>(length % exe::kPageSize));
  Patch pageCount{exe::kPageCount, std::vector<uint8_t>(2)};
  host::putLe16(pageCount.bytes.data(), static_cast<uint16_t>(pages));
  repair->patches.push_back(lastPage);
  repair->patches.push_back(pageCount);
  repair->start = 0;
  repair->length = length;
  return true;
}

// The saved bytes go to offset 0; with a prefix the program is then moved
// back to the start, so only saved bytes that lie at or after the prefix
// stay (moved with it).
bool FileRemover::planCom(const RemovalRecord& r, Repair* repair) {
  int64_t n = static_cast<int64_t>(size()) - r.prefixLength - r.suffixLength;
  if (r.prefixLength < 0 || r.suffixLength < 0 || r.savedCount < 0 || n < 1) return false;
  std::vector<uint8_t> saved;
  if (r.savedCount != 0) {
    if (static_cast<uint64_t>(r.savedCount) > size()) return false;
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
