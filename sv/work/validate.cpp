// The validation step of the per-file work: codes appended to programs
// (AV, CV, RV) and codes kept in the validation file (AF, CF, RF), and the
// restore of a changed or infected file from its validated original.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sv/data/tree.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/validation/crc32.h"
#include "sv/validation/validation.h"
#include "sv/work/work.h"

namespace sv {
namespace {

constexpr const char* kTouch = "sv_touch";

// What one validateFile call has learnt of the file.
struct Step {
  bool restore = false;  // restore mode: the file is put back, nothing else
  int8_t writable = -1;  // the file may be changed: 1 yes, 0 no, -1 not asked yet
  bool computed = false;  // record holds the file's CRC record
  ValidationRecord record;
  int status = kValidationNothing;
};

bool isSystemAreaRecord(const FileRecord& file) {
  return file.size == 0 && file.attributes >= kAreaMasterBoot &&
         file.attributes <= kAreaLogicalBoot;
}

bool hasOption(const ScanJob& job, uint32_t bits) {
  return (job.optionFlags & bits) != 0;
}

void touchError(ScanJob& job, int location, int status) {
  internalError(job, 1, kTouch, location, status, moduleRevision(kTouch));
}

// Whether the step may change the file; asked once, where a change is due,
// so a read-only mount is reported only when it stops one.
bool mayChange(ScanJob& job, const FileRecord& file, Step& step) {
  if (step.writable < 0) step.writable = writeProtected(job, file) ? 0 : 1;
  return step.writable == 1;
}

void showDamaged(ScanJob& job, const FileRecord& file) {
  clearLine(job);
  showMessage(job, kMsgDamagedValidation, {file.path});
  newLine(job);
}

// Runs change with the file's attributes cleared (unless PLAD, which has
// cleared them for the whole file), then puts back attributes and stamps.
template <typename Change>
int withAttributesCleared(ScanJob& job, FileRecord& file, Change change) {
  const bool plad = (job.optionFlags2 & kOpt2Plad) != 0;
  if (!plad) clearAttributes(job, file);
  int result = change();
  if (!plad) restoreStamps(job, file);
  return result;
}

// Restores the file from job.storedValidation, which came from its trailer
// (fromTrailer) or from the validation file: 0 restored, 1 not (the record
// does not fit), kRestoreNotWritten when the restored file could not be
// written (reported, a non-critical error; the file is as it was).
int restoreFrom(ScanJob& job, FileRecord& file, bool fromTrailer) {
  ValidationRecord stored;
  if (!decodeRecord(job.storedValidation, sizeof job.storedValidation, &stored)) {
    showDamaged(job, file);
    return 1;
  }
  // An intact trailer right after the restored contents stays.
  const bool trailerKept = job.validationOffset == int64_t{stored.recordedSize};
  const uint64_t length = uint64_t{stored.recordedSize} + (trailerKept ? kTrailerSize : 0);
  int result = withAttributesCleared(job, file, [&] {
    uint32_t crc = 0;
    if (fileCrc(job, file.path, &crc) != 0 || crc != stored.crc) return 1;
    if (fromTrailer && !trailerKept) return 1;
    return rewriteRestored(file.path, stored, length) == host::kOk ? 0 : kRestoreNotWritten;
  });
  if (result == 0 || result == kRestoreNotWritten) {
    clearLine(job);
    showMessage(job, result == 0 ? kMsgRestored : kMsgNotRestored);
    newLine(job);
  }
  if (result == kRestoreNotWritten) ++job.nonCriticalErrors;
  return result;
}

// A modified file: counted and shown; with CLEAN it is restored, once.
int fileModified(ScanJob& job, FileRecord& file, Step& step, bool sizeChanged) {
  ++job.filesModified;
  if (exitStatus(job) != kExitVirusFound) setExitStatus(job, kExitModified);
  showValidationState(job, file.path, kValidationModified);
  if (sizeChanged) {
    showMessage(job, kMsgSizeChanged);
    newLine(job);
  }
  if (!hasOption(job, kOptClean) || step.restore || !mayChange(job, file, step)) return 0;
  job.runFlags |= kRunRestoreMode;
  showProgress(job, &file);
  int result = validateFile(job, file);
  job.runFlags &= ~uint32_t{kRunRestoreMode};
  return result;
}

void addCode(ScanJob& job, FileRecord& file, const Step& step) {
  int r = withAttributesCleared(job, file, [&] { return appendTrailer(file.path, step.record); });
  if (r != host::kOk) touchError(job, 213, r);
}

void removeCode(ScanJob& job, FileRecord& file) {
  bool opened = false;
  int r = withAttributesCleared(job, file, [&] {
    return cutFile(file.path, static_cast<uint64_t>(job.validationOffset), &opened);
  });
  if (r != host::kOk) touchError(job, opened ? 251 : 256, r);
}

// Codes appended to the file.  -1 after a reported error, 1 when the step
// is finished with result in *done, else 0.
int inFileCodes(ScanJob& job, FileRecord& file, Step& step, int* done) {
  const bool trailer = job.validationOffset >= 0;
  ValidationRecord stored;
  if (trailer && !decodeRecord(job.storedValidation, sizeof job.storedValidation, &stored)) {
    showDamaged(job, file);
    *done = step.restore ? 1 : 0;
    return 1;
  }
  if (!trailer && !hasOption(job, kOptAv)) {
    step.status = kValidationNoCode;
    return 0;
  }
  if (step.restore) {
    // An infected or changed file is only ever put back, never given a code.
    if (!trailer || !mayChange(job, file, step)) return 0;
    *done = restoreFrom(job, file, true);
    return 1;
  }
  int r = fileCrcRecord(job, file.path, &step.record);
  if (r == kTooLargeForCode) {
    showPathError(job, kMsgTooLargeForCode, file);
    return -1;
  }
  if (r != 0) {
    touchError(job, 171, r);
    return -1;
  }
  step.computed = true;
  if (!trailer) {
    if ((job.runFlags & (kRunExeFormat | kRunComName)) != 0 && mayChange(job, file, step)) {
      addCode(job, file, step);
      step.status = kValidationAdded;
    }
    return 0;
  }
  // A file grown or shrunk behind its trailer counts as modified too.
  const bool sizeChanged = recordSize(file) != uint64_t{stored.recordedSize} + kTrailerSize;
  step.status = step.record.crc == stored.crc && !sizeChanged ? kValidationIntact
                                                               : kValidationModified;
  if (step.status == kValidationIntact && hasOption(job, kOptRv) && stored.headCount >= 1 &&
      mayChange(job, file, step)) {
    removeCode(job, file);
  }
  if (step.status == kValidationModified) {
    *done = fileModified(job, file, step, step.record.crc == stored.crc);
    return 1;
  }
  return 0;
}

// The key of a file or system area in the validation file.
uint32_t keyOf(const FileRecord& file) {
  uint32_t key = 0;
  if (!isSystemAreaRecord(file) && validationKey(file.path, &key)) return key;
  // A system area's name, or a path that cannot be made canonical: the
  // text itself with its drive letter in capitals.
  char text[kPathBuffer];
  std::snprintf(text, sizeof text, "%s", file.path);
  if (std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }
  return crc32(text, std::strlen(text));
}

// A system area's record: the scan window's first and last bytes, and the
// CRC of the first loadedLength bytes of the work buffer.
void areaRecord(ScanJob& job, ValidationRecord& record) {
  record = ValidationRecord{};
  const size_t length = job.loadedLength;
  const uint8_t* data = windowData(job);
  record.headCount = static_cast<uint8_t>(std::min<size_t>(length, kValidationCopy));
  std::memcpy(record.headBytes, data, record.headCount);
  record.tailCount = record.headCount;
  std::memcpy(record.tailBytes, data + length - record.tailCount, record.tailCount);
  record.crc = crc32(job.workBuffer, length);
}

// The validation file's answer: 0 done, 1 modified, or a failure.
int storeRecord(ScanJob& job, uint32_t key, const ValidationRecord& record) {
  uint8_t bytes[kValidationRecord];
  encodeRecord(record, bytes);
  const int kind = hasOption(job, kOptAf)   ? kTreeReplace
                   : hasOption(job, kOptCf) ? kTreeCompare
                                            : kTreeMark;
  TreeResult r = treeStore(job.validationTree, key, bytes, kValidationRecord, kind);
  return r == kTreeOk || r == kTreeSameData ? 0 : r == kTreeOtherData ? 1 : r;
}

// Codes kept in the validation file: 0, or -1 after a reported error; in
// restore mode 0 restored, 1 not.
int fileCodes(ScanJob& job, FileRecord& file, Step& step) {
  const uint32_t key = keyOf(file);
  uint8_t stored[kValidationRecord] = {};
  // A record /RF has removed (marked) is neither checked nor restored from.
  const bool present =
      treeLookupCurrent(job.validationTree, key, stored, sizeof stored) == kTreeOk;
  if (step.restore) {
    if (!present || isSystemAreaRecord(file) || !mayChange(job, file, step)) return 1;
    ValidationRecord check;
    std::memcpy(job.storedValidation, stored, sizeof stored);
    if (!decodeRecord(stored, sizeof stored, &check)) {
      showDamaged(job, file);
      return 1;
    }
    return restoreFrom(job, file, false);
  }
  if (!present && !hasOption(job, kOptAf)) return 0;
  if (isSystemAreaRecord(file)) {
    areaRecord(job, step.record);
  } else if (!step.computed) {
    const int r = fileCrcRecord(job, file.path, &step.record);
    if (r != 0) {
      showPathError(job, r == kTooLargeForCode ? kMsgTooLargeForCode : kMsgReadDenied, file);
      return -1;
    }
  }
  int r = storeRecord(job, key, step.record);
  if (r == 1) return fileModified(job, file, step, false);
  if (r != 0) touchError(job, 364, r);
  return 0;
}

}  // namespace

int validateFile(ScanJob& job, FileRecord& file) {
  if ((job.runFlags & kRunDamagedValidation) != 0) {
    showDamaged(job, file);
    return (job.runFlags & kRunRestoreMode) != 0 ? 1 : 0;
  }
  Step step;
  step.restore = (job.runFlags & kRunRestoreMode) != 0;
  if (!isSystemAreaRecord(file) && hasOption(job, kOptAv | kOptCv | kOptRv)) {
    int done = 0;
    int r = inFileCodes(job, file, step, &done);
    job.validationState = step.status;
    if (r != 0) return r < 0 ? -1 : done;
  }
  if (hasOption(job, kOptAf | kOptCf | kOptRf) && job.validationTree.open) {
    return fileCodes(job, file, step);
  }
  // A restore that found nothing to restore from has not restored the file.
  return step.restore ? 1 : 0;
}

int restoreFile(ScanJob& job, FileRecord& file) {
  return restoreFrom(job, file, hasOption(job, kOptCv) && job.validationOffset >= 0);
}

}  // namespace sv
