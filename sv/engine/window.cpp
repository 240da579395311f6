// The scan window loader: reads the part of a program around its entry
// point into the work buffer.  EXE files take the entry from the header;
// COM-type files are traced from their first byte, and jumps found at the
// entry are followed from window to window.

#include <algorithm>
#include <cstring>

#include "host/bytes.h"
#include "host/dos_formats.h"
#include "sv/engine/filetype.h"
#include "sv/engine/trace.h"
#include "sv/engine/window.h"

namespace sv {
namespace {

constexpr int kEntryUnset = -1;
constexpr int kComBase = 0x100;  // IP of the first byte of a COM program

// Bytes of the window that are a known, contiguous part of the file.
struct Segment {
  int64_t fileOffset = 0;
  int dataOffset = 0;
  int length = 0;
};

struct Loader {
  ScanJob& job;
  const WindowSource& source;
  const char* path;
  int64_t size;   // as the FileRecord has it (recordSize)
  uint8_t* data;  // the window data, capacity bytes plus the guard
  int capacity;
  int chunk;
  bool fast;
  int64_t headRead = 0;  // N: bytes of the first read
  int64_t windowStart = 0;
  int64_t entry = 0;  // entryOffset; absolute in places, see follow()
  int loaded = 0;
  uint16_t headerIp = 0;  // an EXE header's IP, at the file offset entryFileOffset
  bool exeFollowed = false;
  Segment segments[2];  // head and tail of the current window, for the trailer
  int segmentCount = 0;

  Loader(ScanJob& j, const WindowSource& s, const char* p, int64_t fileSize, uint8_t* d, int cap,
         int readSize, bool fastScan)
      : job(j),
        source(s),
        path(p),
        size(fileSize),
        data(d),
        capacity(cap),
        chunk(readSize),
        fast(fastScan) {}
  bool exe() const { return (job.runFlags & kRunExeFormat) != 0; }
  int read(int64_t fileOffset, int dataOffset, int64_t length);
  int loadExe();
  int loadCom();
  int readHeadAndTail(int64_t target);
  int follow(int64_t target);
  int followLoop(int64_t start);
  uint16_t entryIpAt(int64_t fileOffset) const;
  int finish(int result);
};

// Reads into data at dataOffset, never past the data capacity; returns the
// bytes read.  A new read at data[0] forgets the earlier segments.
int Loader::read(int64_t fileOffset, int dataOffset, int64_t length) {
  length = std::min<int64_t>(length, capacity - dataOffset);
  if (length <= 0 || fileOffset < 0) return 0;
  const int bytes = static_cast<int>(
      source.copyUpTo(static_cast<uint64_t>(fileOffset), data + dataOffset, static_cast<size_t>(length)));
  if (dataOffset == 0) segmentCount = 0;
  Segment* last = segmentCount > 0 ? &segments[segmentCount - 1] : nullptr;
  if (last && last->fileOffset + last->length == fileOffset &&
      last->dataOffset + last->length == dataOffset) {
    last->length += bytes;
  } else if (bytes > 0 && segmentCount < 2) {
    segments[segmentCount++] = {fileOffset, dataOffset, bytes};
  }
  return bytes;
}

// The head is read zero-padded to kHeadRead bytes, so the header is always
// there to read.
static_assert(host::exe::kHeaderSize <= kHeadRead);

int Loader::loadExe() {
  job.runFlags |= kRunExeFormat;
  host::ExeHeader header;
  host::readExeHeader(host::ByteView(host::memoryBytes(data, kHeadRead)), 0, &header);
  const int16_t cs = static_cast<int16_t>(header.cs);
  const int16_t ss = static_cast<int16_t>(header.ss);
  const uint16_t ip = header.ip;
  const int64_t target = int64_t{header.headerParagraphs} * host::exe::kParagraph +
                         int64_t{cs} * host::exe::kParagraph + ip;
  job.entryIp = headerIp = ip;
  job.entryFileOffset = static_cast<int32_t>(target);
  job.stackDistance = ss - cs;
  // A negative CS can put the entry before the file: no window before the buffer.
  if (target < 0) return finish(static_cast<int>(target) - 1000);
  if (target > size) return finish(kWindowEntryBeyondEnd);
  if (size <= headRead) {
    entry = target;
    return finish(loaded);
  }
  if (size - headRead < headRead) {
    loaded += read(headRead, loaded, chunk);
    entry = target;
    return finish(loaded);
  }
  entry = kEntryUnset;
  chunk *= 2;
  return follow(target);
}

bool hasComExtension(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  const char* dot = std::strrchr(name, '.');
  if (!dot || std::strlen(dot) != 4) return false;
  for (int i = 1; i < 4; ++i) {
    if ((dot[i] | 0x20) != "com"[i - 1]) return false;
  }
  return true;
}

int Loader::loadCom() {
  if (isDataFile(job, data, static_cast<size_t>(headRead))) {
    job.runFlags |= kRunNotProgram;
    return finish(0);
  }
  if (hasComExtension(path)) job.runFlags |= kRunComName;
  int traced = 0;
  int32_t target = 0;
  int info = 0;
  if (!fast)
    traced = traceEntry(job, data, kComTraceSteps, static_cast<int>(headRead), &target, &info);
  job.entryIp = kComBase;
  job.entryFileOffset = 0;
  job.stackDistance = 0;
  if (target > size) {
    if (info <= 3) return finish(kWindowEntryBeyondEnd);
    traced = -1;
    target = trace::kFailReturn;
  }
  if (traced == -1) {
    // A far jump elsewhere, an uncomputed return or an operand outside the
    // bytes still loads the start of the file; other failures end here.
    if (target != trace::kFailFarJump && target != trace::kFailReturn &&
        target != trace::kFailOperand) {
      return finish(target);
    }
    target = 0;
  }
  if ((target > 0 && target < headRead) || (target == 0 && traced == -1)) {
    return readHeadAndTail(target);
  }
  if (target < 0) return finish(target - 1000);
  if (target == 0) return finish(loaded);
  return follow(target);
}

// The entry lies in the first read: the window is the file's first chunk
// and, behind it, the file's last bytes.
int Loader::readHeadAndTail(int64_t target) {
  if (size <= headRead && target > 0) {
    entry = 0;
    return finish(loaded);
  }
  if (size > headRead) loaded += read(headRead, loaded, chunk - headRead);
  const int64_t head = loaded;
  if (size > head) {
    const int64_t tail = std::min<int64_t>(chunk, size - head);
    loaded += read(size - tail, loaded, tail);
  }
  entry = target;
  return finish(loaded);
}

// Follows the entry to target, a file offset beyond the first read (COM),
// or the EXE header's entry point.
int Loader::follow(int64_t target) {
  if (entry == kEntryUnset) entry = target;
  if (size <= headRead) {
    entry = target;
    return finish(loaded);
  }
  if (target < headRead || size <= chunk) {
    entry = target;
    loaded += read(headRead, loaded, chunk - kHeadRead);
    return finish(loaded);
  }
  if (target >= size) return finish(static_cast<int>(-1000 - target));
  int64_t start = target;
  if (size - target < chunk) {
    start = size - chunk;
    entry = target;
  }
  return followLoop(start);
}

int Loader::followLoop(int64_t start) {
  for (int windows = 1;; ++windows) {
    if (start < 0) return finish(static_cast<int>(start) - 1000);
    loaded = read(start, 0, chunk);
    windowStart = start;
    if (entry < 0) entry = 0;
    if (entry >= start) entry -= start;
    if (fast || exeFollowed || windows >= kMaxFollowedWindows) return finish(loaded);
    const int64_t at = windowStart + entry;
    const int64_t codeOffset = std::min<int64_t>(entry, loaded);
    int32_t target = 0;
    int info = 0;
    if (traceEntry(job, data + codeOffset, kWindowTraceSteps, static_cast<int>(loaded - codeOffset),
                   &target, &info) != 0 ||
        (target >= 0 && target <= 10)) {
      return finish(loaded);
    }
    const bool absolute = (info & 0x400) != 0;
    const int64_t ipAt = entryIpAt(at);
    int64_t next = 0;
    if (!exe()) {
      next = (absolute ? target + kComBase : (ipAt + target) & 0xFFFF) - kComBase;
    } else {
      next = (absolute ? target : (ipAt + target) & 0xFFFF) + at - ipAt;
    }
    if (next > size) return finish(loaded);
    if (next - at >= 0 && next - at <= chunk / 2) {
      entry += next - at;
      return finish(loaded);
    }
    exeFollowed = exe();
    if (next >= size - chunk) {
      const int64_t last = std::max<int64_t>(size - chunk, 0);
      if (last == windowStart) {
        entry = next - last;
        return finish(loaded);
      }
      entry = next;
      start = last;
    } else {
      entry = 0;
      start = next;
    }
  }
}

// The IP at which the code at fileOffset runs, however the window reached
// it: 0x100 past the offset in a COM-type program; in an EXE the header's
// IP moved by the distance from the header's entry point.
uint16_t Loader::entryIpAt(int64_t fileOffset) const {
  const int64_t ip = exe() ? headerIp + (fileOffset - job.entryFileOffset) : kComBase + fileOffset;
  return static_cast<uint16_t>(ip & 0xFFFF);
}

// Writes the window words, lengths and the entry's IP; a negative result
// leaves no window.
int Loader::finish(int result) {
  if (result < 0) {
    entry = 0;
    windowStart = 0;
  }
  // The entry never lies outside the loaded bytes (short reads).
  entry = std::clamp<int64_t>(entry, 0, loaded);
  if (result >= 0) job.entryIp = entryIpAt(windowStart + entry);
  job.loadedLength = static_cast<uint16_t>(loaded);
  const int32_t words[2] = {static_cast<int32_t>(windowStart), static_cast<int32_t>(entry)};
  std::memcpy(data - kWindowHeader, words, sizeof words);
  // Zero guard after the data and over the unread rest of the first read.
  const int guardEnd = std::max(loaded, kHeadRead) + static_cast<int>(kGuardBytes);
  std::memset(data + loaded, 0, static_cast<size_t>(guardEnd - loaded));
  return result;
}

void readTrailer(Loader& loader) {
  ScanJob& job = loader.job;
  const int64_t from = std::max<int64_t>(loader.size - kTrailerRead, 0);
  const int64_t want = std::min<int64_t>(loader.size, kTrailerRead);
  auto* trailer = reinterpret_cast<uint8_t*>(job.textBuffer);
  int length = 0;
  bool copied = false;
  for (int i = 0; i < loader.segmentCount && want > 0; ++i) {
    const Segment& s = loader.segments[i];
    if (s.fileOffset <= from && s.fileOffset + s.length >= from + want) {
      std::memcpy(trailer, loader.data + s.dataOffset + (from - s.fileOffset), want);
      length = static_cast<int>(want);
      copied = true;
    }
  }
  if (!copied) {
    length = static_cast<int>(
        loader.source.copyUpTo(static_cast<uint64_t>(from), trailer, static_cast<size_t>(want)));
  }
  findValidationTrailer(job, trailer, length, from);
}

static_assert(kTrailerRead <= kTextBufferSize, "the trailer is read into the text buffer");

int checkBuffer(const ScanJob& job, int bufferSize) {
  const int chunk = std::max<int>(job.scanWindowSize, kHeadRead);
  return 2 * chunk < bufferSize - static_cast<int>(kWindowHeader) ? 0 : kWindowSmallBuffer;
}

}  // namespace

int loadScanWindowFrom(ScanJob& job, const WindowSource& source, const char* path, uint64_t size,
                       uint8_t* buffer, int* sizeInOut) {
  std::memset(buffer, 0, kWindowHeader);
  job.validationOffset = -1;
  if (checkBuffer(job, *sizeInOut) != 0) return kWindowSmallBuffer;
  const bool validation = (job.optionFlags & kOptValidation) != 0;
  Loader loader(job, source, path, size, buffer + kWindowHeader,
                *sizeInOut - static_cast<int>(kWindowHeader),
                std::max<int>(job.scanWindowSize, kHeadRead), (job.optionFlags & kOptFast) != 0);
  // Per-file flags belong to this file from here on, even when it is empty.
  job.runFlags &= ~kRunPerFileMask;
  loader.headRead = loader.read(0, 0, kHeadRead);
  loader.loaded = static_cast<int>(loader.headRead);
  std::memset(loader.data + loader.loaded, 0, kHeadRead + kGuardBytes - loader.loaded);
  if (validation) {
    job.validationHeadCount = static_cast<uint8_t>(std::min<int>(loader.loaded, kValidationCopy));
    std::memcpy(job.validationHead, loader.data, job.validationHeadCount);
  }
  int result = kWindowEmpty;
  if (loader.headRead == 0) {
    result = loader.finish(kWindowEmpty);
  } else {
    markPackedFile(job, loader.data);
    result = host::isExeSignature(loader.data[0], loader.data[1]) ? loader.loadExe()
                                                                  : loader.loadCom();
  }
  *sizeInOut = std::max(result, 0);
  if (validation) readTrailer(loader);
  return result;
}

int loadScanWindow(ScanJob& job, const FileRecord& file, uint8_t* buffer, int* sizeInOut) {
  std::memset(buffer, 0, kWindowHeader);
  job.validationOffset = -1;
  if (checkBuffer(job, *sizeInOut) != 0) return kWindowSmallBuffer;
  host::FileHandle handle = 0;
  if (host::openFoundFile(file.found, file.path, host::Share::kDenyNone, &handle) != host::kOk) {
    return kWindowCannotOpen;
  }
  // The size at the open bounds the reads, as the file's end does.
  uint64_t opened = 0;
  host::fileSizeAtOpen(handle, &opened);
  const WindowSource source(host::fileBytes(handle, opened));
  const int result =
      loadScanWindowFrom(job, source, file.path, recordSize(file), buffer, sizeInOut);
  host::closeFile(handle);
  return result;
}

}  // namespace sv
