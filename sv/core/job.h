// The job record of sv: one per run, passed to every routine.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "host/host.h"
#include "sv/core/limits.h"
#include "sv/core/net_state.h"
#include "sv/core/signature_set.h"
#include "sv/core/status.h"
#include "sv/core/text_list.h"
#include "sv/core/tree_file.h"

namespace sv {

// ------------------------------------------------------------ option bits
// Flags of the first option word (optionFlags), one per option.  The word is
// written to the scan log as a signed number, so the bits are fixed.
enum OptionBit : uint32_t {
  kOptHelp = 1u << 0,  // ? and HELP
  kOptAdl = 1u << 1,
  kOptAdn = 1u << 2,
  kOptAf = 1u << 3,
  kOptAlert = 1u << 4,
  kOptAv = 1u << 5,
  kOptBoot = 1u << 6,
  kOptCf = 1u << 7,
  kOptClean = 1u << 8,
  kOptCv = 1u << 9,
  kOptDel = 1u << 10,
  kOptExclude = 1u << 11,
  kOptFast = 1u << 12,
  kOptListen = 1u << 13,
  kOptLoad = 1u << 14,
  kOptLog = 1u << 15,
  kOptMove = 1u << 16,
  kOptPause = 1u << 17,
  kOptReport = 1u << 18,
  kOptRf = 1u << 19,
  kOptRptCor = 1u << 20,
  kOptRptErr = 1u << 21,
  kOptRptMod = 1u << 22,
  kOptRv = 1u << 23,
  kOptShowLog = 1u << 24,
  kOptStd = 1u << 25,
  kOptSub = 1u << 26,
};
// Flags of the second option word (optionFlags2).
enum OptionBit2 : uint32_t {
  kOpt2Append = 1u << 0,
  kOpt2NoBreak = 1u << 1,
  kOpt2Plad = 1u << 2,
  kOpt2VirList = 1u << 3,
};
inline constexpr uint32_t kOptValidation = kOptAv | kOptCv | kOptRv | kOptAf | kOptCf | kOptRf;

// --------------------------------------------------------------- runFlags
enum RunFlag : uint32_t {
  // per-file bits (cleared by the window loader at the start of each file)
  kRunExeFormat = 1u << 0,
  kRunComName = 1u << 1,
  kRunNotProgram = 1u << 2,
  kRunPkliteMark = 1u << 3,
  kRunLzexeMark = 1u << 4,
  kRunPackerCodeMark = 1u << 5,
  kRunZipArchive = 1u << 6,
  kRunArcArchive = 1u << 7,
  kRunDamagedValidation = 1u << 17,
  kRunRestoreMode = 1u << 18,
  kRunPerFileMask = 0x00FFFFFFu,
  // per-object bits
  kRunSearchingShown = 1u << 28,
  kRunWriteProtected = 1u << 29,
  kRunNetworkDrive = 1u << 31,
};

// ---------------------------------------------------------------- records
// A time stamp as kept in a FileRecord (6 bytes on the wire).
struct RecordStamp {
  uint8_t day = 0;
  uint8_t month = 0;
  uint8_t year = 0;  // year - 1900
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t twoSeconds = 0;  // second / 2
};

// A host time as a record stamp; no stamp before 1900.
inline RecordStamp toRecordStamp(const host::FileTime& time) {
  RecordStamp stamp;
  if (time.year < 1900) return stamp;
  stamp.day = time.day;
  stamp.month = time.month;
  stamp.year = static_cast<uint8_t>(time.year - 1900);
  stamp.hour = time.hour;
  stamp.minute = time.minute;
  stamp.twoSeconds = static_cast<uint8_t>(time.second / 2);
  return stamp;
}

// System-area kinds kept in FileRecord::attributes (size 0).
inline constexpr uint32_t kAreaMasterBoot = 65537;
inline constexpr uint32_t kAreaBootablePartition = 65538;
inline constexpr uint32_t kAreaLogicalBoot = 65539;

// One file (or system area) being processed.  Its layout travels on the wire.
struct FileRecord {
  char path[kPathField] = {};  // "C:\ARCHIVE\GAMES\X.EXE", or a system area's name
  uint32_t attributes = 0;     // host attribute bits, or a kArea* kind
  // 0 for a system area; kSizeAbove32Bits for a file of 4 GiB - 1 bytes or
  // more, whose size is in largeSize (see recordSize).
  uint32_t size = 0;
  uint32_t unused = 0;
  RecordStamp lastWrite, lastAccess, created;
  // Not on the wire: the file's exact host mode and times (as the walk
  // found it, before the scan read it) and its DOS attribute value (read
  // before its attributes are first cleared), so they are put back as they
  // were.
  host::ExactStamps exact;
  uint64_t largeSize = 0;  // not on the wire: the size when `size` cannot hold it
  // Not on the wire: the entry the walk's search returned for the file, so
  // the window loader opens it from the search (host::FoundEntry).
  host::FoundEntry found;
};

inline constexpr uint32_t kSizeAbove32Bits = 0xFFFFFFFF;

// The file's size in bytes, whatever its width.
inline uint64_t recordSize(const FileRecord& file) {
  return file.size == kSizeAbove32Bits ? file.largeSize : file.size;
}
inline void setRecordSize(FileRecord& file, uint64_t size) {
  file.size = size < kSizeAbove32Bits ? static_cast<uint32_t>(size) : kSizeAbove32Bits;
  file.largeSize = size;
}

// System areas of one kind examined and found infected in the current
// object.  Kept as two counts: the scan log's single word (examined in the
// low 4 bits, infected above) is formed only when it is written.
struct AreaCount {
  int32_t examined = 0;
  int32_t infected = 0;
};
inline int32_t areaLogWord(const AreaCount& count) {
  constexpr int32_t kExaminedMax = 15;
  return (count.examined < kExaminedMax ? count.examined : kExaminedMax) | (count.infected << 4);
}

// A numbered message and its arguments; the only way to show text.
// "%s" takes a text pointer; every other conversion a pointer to its value
// (int32_t for %d/%ld/%u, float for %f, char for %c).
struct MessageRequest {
  uint16_t number = 0;  // 10 new line, 13 carriage return
  uint16_t count = 0;   // low 8 bits: argument count; kAlwaysReport: report it
  const void* arguments[kMaxMessageArgs] = {};
};
inline constexpr uint16_t kAlwaysReport = 4096;

struct ScanJob;
using DisplayRoutine = int (*)(ScanJob& job, const MessageRequest& request);
struct OptionEntry;

// ---------------------------------------------------------------- the job
struct ScanJob {
  // Options (command line, /LOAD file)
  OptionEntry* optionTable = nullptr;
  uint32_t optionFlags = 0;
  uint32_t optionFlags2 = 0;
  const uint16_t* usageMessages = nullptr;  // zero-terminated; 18 = wait for a key
  char* objects[kMaxObjects + 1] = {};      // zero-terminated
  uint8_t objectIndex = 0;
  char* serverName = nullptr;
  char* reportFileName = nullptr;
  char* validationFileName = nullptr;
  char* excludeFileName = nullptr;
  char* moveDirectory = nullptr;  // 513-byte buffer
  uint32_t minimumFileSize = 1;
  uint16_t scanWindowSize = 2048;              // 1024 with /FAST
  const char* const* extensionList = nullptr;  // zero-terminated, or none

  // Paths and files
  char programPath[kPathBuffer] = {};
  char programDirectory[kPathBuffer] = {};  // ends with a backslash, or empty
  char* scanDataPath = nullptr;
  char* cleanDataPath = nullptr;
  char* namesDataPath = nullptr;
  char* messageFilePath = nullptr;
  FILE* reportFile = nullptr;
  TextList ownFilesList, moveDirList, noValidationList;
  TreeFile namesTree, removalTree, validationTree;
  bool removalLoaded = false;  // clean.dat open for /CLEAN
  FileRecord* activeFile = nullptr;
  FileRecord* currentFile = nullptr;  // attributes cleared, not yet put back

  // Buffers
  uint16_t workBufferSize = kDefaultWorkBuffer;
  uint8_t* workBuffer = nullptr;  // workBufferSize + kGuardBytes bytes
  char textBuffer[kTextBufferSize] = {};
  MessageRequest requestArea;
  float elapsedSeconds = 0;  // argument of message 1002

  // Output state
  DisplayRoutine display = nullptr;
  uint32_t lineCount = 0;
  uint32_t pageLength = kDefaultPageLength;
  uint8_t networkLinePending = 0;

  // Counters of the current object
  int32_t filesAnalysed = 0;
  int32_t filesScanned = 0;
  int32_t filesInfected = 0;
  int32_t filesCleaned = 0;
  int32_t filesModified = 0;
  AreaCount masterBoots;  // master boot records
  AreaCount bootSectors;  // bootable partitions and logical boot sectors
  int32_t nonCriticalErrors = 0;

  // Run control
  uint32_t runFlags = 0;
  // File systems mounted read-only below the object's drive that have been
  // reported in the current object (see writeProtected in sv/work).
  uint64_t readOnlyMounts[kMaxReadOnlyMounts] = {};
  uint8_t readOnlyMountCount = 0;
  std::atomic<uint16_t> statusWord{0};
  std::atomic<int> runSemaphore{0};  // post count: >0 scanning may go on
  std::atomic<uint32_t> workerThread{0};
  std::atomic<int> breakSignal{0};
  uint32_t markerLength = kMarkerLength;

  // Signature data (scan.dat)
  SignatureSet fileSignatures;
  SignatureSet skeletonSignatures;
  TransitionMap* transitionMaps = nullptr;
  uint32_t dataCreated = 0;  // creation time of the last block read
  uint16_t dataMajor = 0;
  uint16_t dataMinor = 0;

  // Scan window (see engine/window.h); data lives at workBuffer + kWindowHeader
  uint16_t loadedLength = 0;
  uint16_t entryIp = 0;
  int32_t entryFileOffset = 0;
  int32_t stackDistance = 0;
  int64_t validationOffset = -1;
  uint8_t validationHead[kValidationCopy] = {};
  uint8_t validationHeadCount = 0;
  uint8_t validationTail[kValidationCopy] = {};
  uint8_t validationTailCount = 0;
  uint8_t storedValidation[kValidationRecord] = {};

  // Validation work
  int32_t validationState = -1;  // set to -1 at stage 0
  uint32_t fileCrc = 0;

  // Network
  NetState net;
};

// Low byte of the status word: the exit status.  The later assignment wins.
inline void setExitStatus(ScanJob& job, ExitStatus status) {
  uint16_t word = job.statusWord.load();
  while (!job.statusWord.compare_exchange_weak(word,
                                               static_cast<uint16_t>((word & 0xFF00) | status))) {
  }
}
inline uint8_t exitStatus(const ScanJob& job) {
  return job.statusWord.load() & 0xFF;
}

// Scan window words at the start of the work buffer.
inline int32_t& windowOffset(ScanJob& job) {
  return *reinterpret_cast<int32_t*>(job.workBuffer);
}
inline int32_t& entryOffset(ScanJob& job) {
  return *reinterpret_cast<int32_t*>(job.workBuffer + 4);
}
inline uint8_t* windowData(ScanJob& job) {
  return job.workBuffer + kWindowHeader;
}

}  // namespace sv
