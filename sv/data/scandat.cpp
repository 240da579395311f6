// The scan.dat loader: blocks of signature records into the file and
// skeleton signature sets and the transition-map list, with the first
// block's CRC, the age check and the names.dat pairing check.  scan.dat is
// outside input: every length and count is checked before it is used.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "host/host.h"
#include "sv/core/arena.h"
#include "sv/data/data.h"
#include "sv/data/lists.h"
#include "sv/data/scandat_format.h"
#include "sv/data/scandat_read.h"
#include "sv/data/tree.h"
#include "sv/data/data_update.h"
#include "sv/data/scandat.h"
#include "sv/signatures/signatures.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/validation/crc32.h"

namespace sv {
namespace {

namespace fmt = scandat;

// The loader's names for the results.
constexpr DataLoad kLoaded = kDataLoaded;
constexpr DataLoad kDataError = kDataDamaged;
constexpr DataLoad kNoMemory = kDataNoMemory;
constexpr DataLoad kSystemError = kDataMismatch;
constexpr DataLoad kNotFound = kDataMissing;
constexpr DataLoad kNewData = kDataNewer;  // the server sent a newer scan.dat: load again

constexpr size_t kReadBuffer = 4096;

// CRC of everything from the cursor's position to the end of the file, read
// in pieces of the work buffer's size; then back to the same position.
bool restOfFileCrc(host::ByteCursor& c, ScanJob& job, uint32_t& crc) {
  size_t piece = job.workBufferSize > 0 ? job.workBufferSize : kDefaultWorkBuffer;
  auto* buffer = static_cast<uint8_t*>(std::malloc(piece));
  if (buffer == nullptr) return false;
  uint64_t start = c.position();
  crc = kCrcStart;
  while (c.more()) {
    size_t size = c.remaining() < piece ? static_cast<size_t>(c.remaining()) : piece;
    if (c.read(buffer, size)) crc = crc32Update(crc, buffer, size);
  }
  std::free(buffer);
  return c.seek(start);
}

struct Loader {
  Loader(ScanJob& j, const host::ByteSource& source)
      : job(j), reader(source, buffer, sizeof buffer), mapTail(&j.transitionMaps) {}

  ScanJob& job;
  uint8_t buffer[kReadBuffer];
  host::ByteCursor reader;
  bool first = true;  // the first block header is being read
  uint16_t type = 0;
  SignatureSet* set = nullptr;  // set of the nearest preceding block of type 0 or 1
  bool fileSetStarted = false, skeletonSetStarted = false;
  uint32_t budget = 0;        // running pool budget of the block's records
  uint32_t estimateLeft = 0;  // part of the estimate not yet given to a pool
  uint32_t poolSize = 0;
  TransitionMap** mapTail;
  fmt::Record record;
};

void showNamesProblem(ScanJob& job, TreeResult result) {
  if (std::optional<MessageId> message = treeOpenMessage(result)) return showError(job, *message);
  internalError(job, 6, "sv_futil", 938, result, moduleRevision("sv_futil"));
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
DataLoad checkTimes(Loader& l, uint32_t created) {
  int64_t now = host::wallClock();
  if (now - int64_t{created} > int64_t{fmt::kOutOfDateSeconds}) {
    if (exitStatus(l.job) != kExitOutOfDate) setExitStatus(l.job, kExitOutOfDate);
    showError(l.job, kExitOutOfDate);
  }
  int64_t apart = int64_t{created} - int64_t{l.job.namesTree.lastAddition};
  if (apart > int64_t{fmt::kNamesTimeSlack} || -apart > int64_t{fmt::kNamesTimeSlack}) {
    setExitStatus(l.job, kExitOutOfDate);
    showError(l.job, kExitOutOfDate);
    return kSystemError;
  }
  // With ALERT the server is asked for a newer scan.dat, once per start.
  if ((l.job.optionFlags & kOptAlert) != 0 && !l.job.net.updateAsked) {
    l.job.net.updateAsked = true;
    if (askForNewerFile(l.job, l.job.scanDataPath, created)) return kNewData;
  }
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
      signatureSetInit(set, kBucketCount);
      set.mode = file ? 0 : 1;
      started = true;
    }
    l.set = &set;
  }
  return l.set;
}

// Fixed fields after the CRC: type, time, version, count, estimate, key length.
DataLoad readBlockFields(Loader& l) {
  fmt::BlockFields f;
  fmt::readBlockFields(l.reader, f);
  if (f.fieldsRead < fmt::kThroughVersion) return kDataError;
  l.type = f.type;
  l.job.dataCreated = f.created;
  l.job.dataMajor = f.major;
  l.job.dataMinor = f.minor;
  if (l.first) {
    l.first = false;
    if (DataLoad result = checkTimes(l, f.created); result != kLoaded) return result;
  }
  if (f.fieldsRead < fmt::kThroughEstimate) return kDataError;
  switch (l.type) {
    case fmt::kFileBlock:
    case fmt::kSkeletonBlock:
      startPools(l, f.count / 10 * 8 + f.estimate + f.count * 16u);
      break;
    case fmt::kExtraBlock:
    case fmt::kIgnoredBlock:
      startPools(l, f.estimate);
      break;
    case fmt::kMapBlock:
      startPools(l, f.count * 11u + f.estimate);
      break;
    default:
      internalError(l.job, 2, "sv_futil", 1100, l.type, moduleRevision("sv_futil"));
      return kDataError;
  }
  if (f.fieldsRead < fmt::kAllFields) return kDataError;
  SignatureSet* set = blockSet(l);
  // Records already stored were hashed with the set's key length.
  if (set != nullptr && set->count != 0 && set->keyLength != f.keyLength) return kDataError;
  if (set != nullptr) set->keyLength = f.keyLength;
  return kLoaded;
}

// Block header; end when the file ends where a header would start.
DataLoad readBlockHeader(Loader& l, bool& end) {
  end = false;
  switch (fmt::readLead(l.reader)) {
    case fmt::Lead::kEnd:
      return end = true, kLoaded;
    case fmt::Lead::kBadMagic:
      return kSystemError;
    case fmt::Lead::kCut:
      // Done, unless it is the first block, which has not been checked at all yet.
      return l.first ? kDataError : (end = true, kLoaded);
    case fmt::Lead::kFound:
      break;
  }
  uint32_t stored = l.reader.u32(), crc = 0;
  if (!l.reader.ok()) return kDataError;
  if (l.first && (!restOfFileCrc(l.reader, l.job, crc) || crc != stored)) return kDataError;
  return readBlockFields(l);
}

DataLoad addTransitionMap(Loader& l, const uint8_t* bytes, uint16_t length, uint16_t value) {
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

// Keeps one record read into bytes.
DataLoad storeRecord(Loader& l, const uint8_t* bytes) {
  const fmt::Record& r = l.record;
  if (l.type == fmt::kIgnoredBlock) return kLoaded;
  if (l.type == fmt::kMapBlock) return addTransitionMap(l, bytes, r.length, r.id);
  SubPatternSpec specs[fmt::kMaxSubPatternCount];
  for (uint16_t i = 0; i < r.subCount; ++i)
    specs[i] = SubPatternSpec{r.subs[i].bytes, r.subs[i].length, r.subs[i].gap};
  if (l.set == nullptr) return kDataError;  // a type-2 block with no set before it
  refillBudget(l);
  uint32_t inserted =
      signatureSetInsert(*l.set, bytes, r.length, r.id, specs, r.subCount, &l.budget);
  return (inserted & 0xFFFF) == 0 ? kLoaded : kNoMemory;
}

// Blocks until the end of the file.  recordBytes: a work-buffer-sized area.
DataLoad readBlocks(Loader& l, uint8_t* recordBytes) {
  for (;;) {
    bool end = false;
    if (DataLoad result = readBlockHeader(l, end); result != kLoaded || end) return result;
    for (;;) {
      switch (fmt::readRecord(l.reader, l.type, recordBytes, l.job.workBufferSize, l.record)) {
        case fmt::RecordRead::kRecord:
          if (DataLoad result = storeRecord(l, recordBytes); result != kLoaded) return result;
          continue;
        case fmt::RecordRead::kFileEnd:
          return kLoaded;
        case fmt::RecordRead::kBlockEnd:
          break;
        default:
          return kDataError;
      }
      break;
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

DataLoad readScanData(ScanJob& job, const host::ByteSource& source) {
  auto* loader = new (std::nothrow) Loader(job, source);
  auto* recordBytes = static_cast<uint8_t*>(std::malloc(job.workBufferSize));
  DataLoad result = kNoMemory;
  if (loader != nullptr && recordBytes != nullptr) result = readBlocks(*loader, recordBytes);
  delete loader;
  std::free(recordBytes);
  // A data set without signatures (an empty or cut scan.dat) would make
  // every scan look clean: refuse it like damaged data.
  if (result == kLoaded && job.fileSignatures.count == 0 && job.skeletonSignatures.count == 0)
    result = kDataError;
  return result;
}

namespace {

// One load of scan.dat, with names.dat opened beside it.
DataLoad loadOnce(ScanJob& job) {
  host::FileHandle handle = -1;
  if (job.scanDataPath == nullptr ||
      host::openFile(job.scanDataPath, host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    return kNotFound;
  }
  if (job.namesTree.open) closeTree(job.namesTree);
  if (TreeResult opened = openTree(job.namesTree, job.namesDataPath, kTreeReadOnly);
      opened != kTreeOk) {
    job.namesTree.open = false;
    showNamesProblem(job, opened);
  }
  job.transitionMaps = nullptr;
  job.fileSignatures = SignatureSet{};  // a load again after an update starts empty
  job.skeletonSignatures = SignatureSet{};
  host::ByteSource source;
  DataLoad result =
      host::wholeFile(handle, &source) == host::kOk ? readScanData(job, source) : kDataError;
  host::closeFile(handle);
  if (result == kLoaded) {
    signatureSetFinish(job.fileSignatures);
    signatureSetFinish(job.skeletonSignatures);
    int32_t major = job.dataMajor, minor = job.dataMinor;
    showMessageDate(job, kMsgDataVersion, &major, &minor, static_cast<time_t>(job.dataCreated));
  }
  return result;
}

}  // namespace

ExitStatus loadDataFiles(ScanJob& job) {
  addOwnFile(job, job.scanDataPath);
  buildDataPath(job, job.namesDataPath, "names.dat");
  addOwnFile(job, job.namesDataPath);
  DataLoad result = loadOnce(job);
  if (result != kNewData) return static_cast<ExitStatus>(result);
  // Newer files from the server: load them; when they fail, the old ones.
  int replaced = replaceDataFiles(job);
  result = loadOnce(job);
  if (result != kLoaded && replaced != 0) {
    restoreDataFiles(job, replaced);
    result = loadOnce(job);
  }
  // The server is asked once per start: a second load never asks again.
  return static_cast<ExitStatus>(result);
}

}  // namespace sv
