// The scan.dat loader: blocks of signature records into the file and
// skeleton signature sets and the transition-map list, with the first
// block's CRC, the age check and the names.dat pairing check.  scan.dat is
// outside input: every length and count is checked before it is used.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "host/host.h"
#include "sv/data/data.h"
#include "sv/data/scandat_format.h"
#include "sv/messages/messages.h"
#include "sv/validation/crc32.h"

namespace sv {
namespace {

namespace fmt = scandat;

enum LoadResult { kLoaded = 0, kDataError = 2, kNoMemory = 5, kSystemError = 6, kNotFound = 8 };
enum ReadStatus { kRead, kEnd, kFailed };  // all bytes / none (end of file) / some or an error

constexpr size_t kReadBuffer = 4096;

// Buffered reading of scan.dat.
struct DataReader {
  host::FileHandle handle = -1;
  uint64_t position = 0;  // file offset of the next unread byte
  size_t at = 0, filled = 0;
  uint8_t buffer[kReadBuffer];
};

ReadStatus readBytes(DataReader& r, void* out, size_t size) {
  auto* dest = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < size) {
    if (r.at == r.filled) {
      size_t got = 0;
      if (host::readFile(r.handle, r.buffer, sizeof r.buffer, &got) != host::kOk) return kFailed;
      r.at = 0;
      r.filled = got;
      if (got == 0) return done == 0 ? kEnd : kFailed;
    }
    size_t take = size - done < r.filled - r.at ? size - done : r.filled - r.at;
    std::memcpy(dest + done, r.buffer + r.at, take);
    r.at += take;
    done += take;
    r.position += take;
  }
  return kRead;
}

ReadStatus readWord(DataReader& r, uint16_t& value) {
  uint8_t b[2];
  ReadStatus s = readBytes(r, b, 2);
  value = static_cast<uint16_t>(b[0] | b[1] << 8);
  return s;
}

ReadStatus readLong(DataReader& r, uint32_t& value) {
  uint8_t b[4];
  ReadStatus s = readBytes(r, b, 4);
  value = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
  return s;
}

bool skipBytes(DataReader& r, size_t size) {
  uint8_t scratch[64];
  for (size_t left = size; left > 0;) {
    size_t step = left < sizeof scratch ? left : sizeof scratch;
    if (readBytes(r, scratch, step) != kRead) return false;
    left -= step;
  }
  return true;
}

// CRC of everything from the current position to the end of the file, read
// in pieces of the work buffer's size; then back to the same position.
bool restOfFileCrc(DataReader& r, ScanJob& job, uint32_t& crc) {
  size_t piece = job.workBufferSize > 0 ? job.workBufferSize : kDefaultWorkBuffer;
  auto* buffer = static_cast<uint8_t*>(std::malloc(piece));
  if (buffer == nullptr) return false;
  bool ok =
      host::seekFile(r.handle, static_cast<int64_t>(r.position), host::Seek::kBegin) == host::kOk;
  crc = kCrcStart;
  for (size_t got = piece; ok && got > 0;) {
    ok = host::readFile(r.handle, buffer, piece, &got) == host::kOk;
    if (ok) crc = crc32Update(crc, buffer, got);
  }
  std::free(buffer);
  r.at = r.filled = 0;
  return host::seekFile(r.handle, static_cast<int64_t>(r.position), host::Seek::kBegin) ==
             host::kOk &&
         ok;
}

struct Loader {
  ScanJob& job;
  DataReader reader;
  bool first = true;  // the first block header is being read
  uint16_t type = 0;
  SignatureSet* set = nullptr;  // set of the nearest preceding block of type 0 or 1
  bool fileSetStarted = false, skeletonSetStarted = false;
  uint32_t budget = 0;        // running pool budget of the block's records
  uint32_t estimateLeft = 0;  // part of the estimate not yet given to a pool
  uint32_t poolSize = 0;
  TransitionMap** mapTail = nullptr;
};

void showNamesProblem(ScanJob& job, int result) {
  switch (result) {
    case -2:
      return showError(job, 9305);
    case -1:
      return showError(job, 9007);
    case -4:
      return showError(job, 9013);
    case -5:
      return showError(job, 9009);
    default:
      return internalError(job, 6, "sv_futil", 938, result, moduleRevision("sv_futil"));
  }
}

// Pools of at most 64000 bytes: the estimate divided by the smallest whole
// number that brings it that low.
void startPools(Loader& l, uint32_t estimate) {
  uint32_t parts = estimate / fmt::kMaxPoolSize + (estimate % fmt::kMaxPoolSize != 0 ? 1 : 0);
  l.poolSize = parts == 0 ? 0 : estimate / parts;
  l.budget = l.poolSize;
  l.estimateLeft = estimate - l.poolSize;
}

// When a pool is used up, the next one is cut from what remains.
void refillBudget(Loader& l) {
  if (l.budget != 0 || l.estimateLeft == 0) return;
  l.budget = l.estimateLeft < l.poolSize ? l.estimateLeft : l.poolSize;
  l.estimateLeft -= l.budget;
}

// The time checks of the first block: age (goes on) and names.dat pairing.
int checkTimes(Loader& l, uint32_t created) {
  int64_t now = host::wallClock();
  if (now - int64_t{created} > int64_t{fmt::kOutOfDateSeconds}) {
    if (exitStatus(l.job) != 14) setExitStatus(l.job, 14);
    showError(l.job, 14);
  }
  int64_t apart = int64_t{created} - int64_t{l.job.namesTree.lastAddition};
  if (apart > int64_t{fmt::kNamesTimeSlack} || -apart > int64_t{fmt::kNamesTimeSlack}) {
    setExitStatus(l.job, 14);
    showError(l.job, 14);
    return kSystemError;
  }
  // With ALERT the server is asked here for newer data files (network seam).
  return kLoaded;
}

// The set a block of this type fills.  A set is started by the first block
// of its type only, so later blocks of that type add to it.
SignatureSet* blockSet(Loader& l) {
  if (l.type == fmt::kFileBlock || l.type == fmt::kSkeletonBlock) {
    bool file = l.type == fmt::kFileBlock;
    SignatureSet& set = file ? l.job.fileSignatures : l.job.skeletonSignatures;
    bool& started = file ? l.fileSetStarted : l.skeletonSetStarted;
    if (!started) {
      signatureSetInit(set, fmt::kBlockBuckets);
      set.mode = file ? 0 : 1;
      started = true;
    }
    l.set = &set;
  }
  return l.set;
}

// Fixed fields after the CRC: type, time, version, count, estimate, key length.
int readBlockFields(Loader& l) {
  DataReader& r = l.reader;
  uint16_t major = 0, minor = 0, count = 0, keyLength = 0;
  uint32_t created = 0, estimate = 0;
  if (readWord(r, l.type) != kRead || readLong(r, created) != kRead ||
      readWord(r, major) != kRead || readWord(r, minor) != kRead) {
    return kDataError;
  }
  l.job.dataCreated = created;
  l.job.dataMajor = major;
  l.job.dataMinor = minor;
  if (l.first) {
    l.first = false;
    if (int result = checkTimes(l, created); result != kLoaded) return result;
  }
  if (readWord(r, count) != kRead || readLong(r, estimate) != kRead) return kDataError;
  switch (l.type) {
    case fmt::kFileBlock:
    case fmt::kSkeletonBlock:
      startPools(l, count / 10 * 8 + estimate + count * 16u);
      break;
    case fmt::kExtraBlock:
    case fmt::kIgnoredBlock:
      startPools(l, estimate);
      break;
    case fmt::kMapBlock:
      startPools(l, count * 11u + estimate);
      break;
    default:
      internalError(l.job, 2, "sv_futil", 1100, l.type, moduleRevision("sv_futil"));
      return kDataError;
  }
  if (readWord(r, keyLength) != kRead) return kDataError;
  SignatureSet* set = blockSet(l);
  // Records already stored were hashed with the set's key length.
  if (set != nullptr && set->count != 0 && set->keyLength != keyLength) return kDataError;
  if (set != nullptr) set->keyLength = keyLength;
  return kLoaded;
}

// Block header; kEnd when the file ends where a header would start.
int readBlockHeader(Loader& l, bool& end) {
  DataReader& r = l.reader;
  uint8_t lead[fmt::kLeadLength];
  size_t got = 0;
  end = false;
  while (got < sizeof lead && readBytes(r, lead + got, 1) == kRead) ++got;
  if (got == 0) return end = true, kLoaded;
  if (got < fmt::kMagicLength || std::memcmp(lead, fmt::kMagic, fmt::kMagicLength) != 0)
    return kSystemError;
  // A file that ends before the byte 26: done, unless it is the first
  // block, which has not been checked at all yet.
  uint8_t c = 0;
  while (got == sizeof lead && c != fmt::kTextEnd && readBytes(r, &c, 1) == kRead) {
  }
  if (c != fmt::kTextEnd) return l.first ? kDataError : (end = true, kLoaded);
  uint32_t stored = 0, crc = 0;
  if (readLong(r, stored) != kRead) return kDataError;
  if (l.first && (!restOfFileCrc(r, l.job, crc) || crc != stored)) return kDataError;
  return readBlockFields(l);
}

int readSubPatterns(Loader& l, SubPatternSpec* specs, uint8_t (*bytes)[fmt::kMaxSubPatternBytes],
                    uint16_t& count) {
  DataReader& r = l.reader;
  if (readWord(r, count) != kRead || count > fmt::kMaxSubPatternCount) return kDataError;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t length = 0, gap = 0;
    uint32_t unused = 0;
    if (readBytes(r, &length, 1) != kRead || length > fmt::kMaxSubPatternBytes ||
        readBytes(r, bytes[i], length) != kRead || readBytes(r, &gap, 1) != kRead ||
        readLong(r, unused) != kRead) {
      return kDataError;
    }
    specs[i] = SubPatternSpec{bytes[i], length, gap};
  }
  return kLoaded;
}

int addTransitionMap(Loader& l, const uint8_t* bytes, uint16_t length, uint16_t value) {
  refillBudget(l);
  auto* map = static_cast<TransitionMap*>(arenaAlloc(sizeof(TransitionMap) + length, &l.budget));
  if (map == nullptr) return kNoMemory;
  auto* copy = reinterpret_cast<uint8_t*>(map + 1);
  if (length > 0) std::memcpy(copy, bytes, length);
  *map = TransitionMap{nullptr, static_cast<int16_t>(value), length, copy};
  *l.mapTail = map;
  l.mapTail = &map->next;
  return kLoaded;
}

// One record after its length word.  bytes: a work-buffer-sized area.
int readRecord(Loader& l, uint16_t length, uint8_t* bytes) {
  DataReader& r = l.reader;
  bool signatures = l.type <= fmt::kSkeletonBlock;
  if (signatures) length &= fmt::kSignatureLengthMask;
  if (!signatures && length >= l.job.workBufferSize) return kDataError;
  uint16_t id = 0, extra = 0;
  if (readBytes(r, bytes, length) != kRead || readWord(r, id) != kRead ||
      readWord(r, extra) != kRead || extra > fmt::kMaxExtraLength || !skipBytes(r, extra)) {
    return kDataError;
  }
  if (l.type == fmt::kIgnoredBlock) return kLoaded;
  if (l.type == fmt::kMapBlock) return addTransitionMap(l, bytes, length, id);
  if (signatures) fmt::scramble(bytes, length);
  SubPatternSpec specs[fmt::kMaxSubPatternCount];
  uint8_t subBytes[fmt::kMaxSubPatternCount][fmt::kMaxSubPatternBytes];
  uint16_t count = 0;
  if (int result = readSubPatterns(l, specs, subBytes, count); result != kLoaded) return result;
  if (l.set == nullptr) return kDataError;  // a type-2 block with no set before it
  refillBudget(l);
  uint32_t inserted = signatureSetInsert(*l.set, bytes, length, id, specs, count, &l.budget);
  return (inserted & 0xFFFF) == 0 ? kLoaded : kNoMemory;
}

// Blocks until the end of the file.
int readBlocks(Loader& l, uint8_t* recordBytes) {
  for (;;) {
    bool end = false;
    if (int result = readBlockHeader(l, end); result != kLoaded || end) return result;
    for (;;) {
      uint16_t length = 0;
      ReadStatus s = readWord(l.reader, length);
      if (s == kEnd) return kLoaded;
      if (s != kRead) return kDataError;
      if (length == 0) break;
      if (int result = readRecord(l, length, recordBytes); result != kLoaded) return result;
    }
  }
}

void addOwnFile(ScanJob& job, const char* path) {
  if (path == nullptr) return;
  if (int added = listAdd(job.ownFilesList, path); added != 0) {
    internalError(job, 6, "sv_futil", 894, added, moduleRevision("sv_futil"));
  }
}

}  // namespace

int loadDataFiles(ScanJob& job) {
  addOwnFile(job, job.scanDataPath);
  buildDataPath(job, job.namesDataPath, "names.dat");
  addOwnFile(job, job.namesDataPath);
  host::FileHandle handle = -1;
  if (job.scanDataPath == nullptr ||
      host::openFile(job.scanDataPath, host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    return kNotFound;
  }
  if (job.namesTree.open) closeTree(job.namesTree);
  if (int opened = openTree(job.namesTree, job.namesDataPath, kTreeReadOnly); opened != 0) {
    job.namesTree.open = false;
    showNamesProblem(job, opened);
  }
  job.transitionMaps = nullptr;
  auto* loader = new (std::nothrow)
      Loader{job, {}, true, 0, nullptr, false, false, 0, 0, 0, &job.transitionMaps};
  auto* recordBytes = static_cast<uint8_t*>(std::malloc(job.workBufferSize));
  int result = kNoMemory;
  if (loader != nullptr && recordBytes != nullptr) {
    loader->reader.handle = handle;
    result = readBlocks(*loader, recordBytes);
  }
  host::closeFile(handle);
  delete loader;
  std::free(recordBytes);
  // A data set without signatures (an empty or cut scan.dat) would make
  // every scan look clean: refuse it like damaged data.
  if (result == kLoaded && job.fileSignatures.count == 0 && job.skeletonSignatures.count == 0)
    result = kDataError;
  if (result == kLoaded) {
    signatureSetFinish(job.fileSignatures);
    signatureSetFinish(job.skeletonSignatures);
    int32_t major = job.dataMajor, minor = job.dataMinor;
    showMessageDate(job, 1029, &major, &minor, static_cast<time_t>(job.dataCreated));
  }
  return result;
}

}  // namespace sv
