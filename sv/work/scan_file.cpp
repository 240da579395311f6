// Per-file work: skip rules, the scan, and what happens to an infected file
// (clean, restore, move, delete); clean files get their validation step.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "sv/data/lists.h"
#include "sv/data/scandat_format.h"
#include "sv/data/tree.h"
#include "sv/engine/removal.h"
#include "sv/engine/matching.h"
#include "sv/engine/window.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/validation/crc32.h"
#include "sv/validation/validation.h"
#include "sv/work/records.h"
#include "sv/work/work.h"

namespace sv {
namespace {

// Room for a names-tree entry: its fixed info part plus 256 bytes for the name.
constexpr size_t kNameEntry = scandat::kNameInfoBytes + 256;  // names.dat data read for a name

// Only the part after the last backslash is searched for a dot, so "C:\A.B\FILE" has no extension.
// The part after the last dot is compared case-insensitively with each entry of the
// null-terminated list.
bool hasListedExtension(const ScanJob& job, const char* path) {
  const char* name = std::strrchr(path, '\\');
  name = name != nullptr ? name + 1 : path;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  for (const char* const* ext = job.extensionList; *ext != nullptr; ++ext) {
    if (strcasecmp(dot + 1, *ext) == 0) return true;
  }
  return false;
}

// A file is skipped if its path is on the move-directory list or the own-files list, if it is
// below the minimum size, or if an extension list is set and its extension is not listed.
bool skipFile(const ScanJob& job, const FileRecord& file) {
  if (listFind(job.moveDirList, file.path, true)) return true;
  if (listFind(job.ownFilesList, file.path, false)) return true;
  if (file.size < job.minimumFileSize) return true;
  return job.extensionList != nullptr && !hasListedExtension(job, file.path);
}

void cleanInfected(ScanJob& job, FileRecord& file, uint16_t virusId) {
  uint8_t record[kRemovalRecordSize] = {};
  bool plad = (job.optionFlags2 & kOpt2Plad) != 0;
  // With /PLAD, scanFile has already cleared the attributes and restores them itself, so they are
  // handled here only without it.
  if (job.removalLoaded && findRemovalRecord(job, virusId, record)) {
    if (!plad) {
      job.currentFile = &file;
      clearAttributes(job, file);
    }
    if (removeVirus(job, virusId, record, sizeof record, kAreaCurrentFile) == 0) {
      ++job.filesCleaned;
      showMessage(job, kMsgVirusRemoved);
      newLine(job);
    } else {
      showError(job, kMsgNotRemoved);
    }
    if (!plad) {
      restoreStamps(job, file);
      job.currentFile = nullptr;
    }
    return;
  }
  // Without a removal record, the file can still be restored from validation data, but only under
  // /CV or /CF and only while that data is not marked damaged.
  if ((job.optionFlags & (kOptCv | kOptCf)) == 0 || (job.runFlags & kRunDamagedValidation) != 0) {
    return;
  }
  // The restore-mode flag is set only around this call, so validateFile returns restoreFile's
  // result; it is cleared again on every path.
  job.runFlags |= kRunRestoreMode;
  const int restored = validateFile(job, file);
  if (restored == 0) {
    ++job.filesCleaned;
  } else if (restored != kRestoreNotWritten) {
    showError(job, kMsgNoRemover);
  }
  job.runFlags &= ~uint32_t{kRunRestoreMode};
}

// A file that could not be deleted (or moved): a non-critical error.
void notRemoved(ScanJob& job) {
  ++job.nonCriticalErrors;
  showError(job, kMsgAccessDenied);
}

void deleteInfected(ScanJob& job, FileRecord& file) {
  // Attributes are cleared first so a read-only file can be deleted; if deletion fails, the old
  // attributes and times are put back.
  clearAttributes(job, file);
  if (host::deleteFile(file.path) == host::kOk) return;
  // Not deletable: the file keeps its attributes.
  restoreStamps(job, file);
  notRemoved(job);
}

void handleInfected(ScanJob& job, FileRecord& file, uint16_t virusId) {
  constexpr uint32_t kChanges = kOptClean | kOptMove | kOptDel;
  // writeProtected is queried only when a change option is set, so scan-only runs never trigger
  // its message. Clean wins over move, and move over delete. The file counts as infected in every
  // case.
  bool writable = (job.optionFlags & kChanges) == 0 || !writeProtected(job, file);
  if ((job.optionFlags & kOptClean) != 0) {
    if (writable) cleanInfected(job, file, virusId);
  } else if ((job.optionFlags & kOptMove) != 0) {
    // A write-protected drive is only scanned (9302 has said so).
    int r = writable ? moveInfected(job, file, job.moveDirectory) : 0;
    // 3 from moveInfected means the original could not be deleted; any other non-zero value is an
    // internal error.
    if (r == 3) {
      notRemoved(job);
    } else if (r != 0) {
      internalError(job, 1, "sv_work", 329, r, moduleRevision("sv_work"));
    }
  } else if ((job.optionFlags & kOptDel) != 0) {
    if (writable) deleteInfected(job, file);
  }
  ++job.filesInfected;
}

// The scan of one file: 1 infected (id in virusId), 0 go on to validation,
// -1 done with the file.
int scanContents(ScanJob& job, FileRecord& file, uint16_t* virusId) {
  // size goes in as the buffer size and comes back as the loaded length.
  int size = job.workBufferSize;
  int r = loadScanWindow(job, file, job.workBuffer, &size);
  if (r >= 1 && size > 0) {
    ++job.filesScanned;
    showProgress(job, &file);
    *virusId = identifyVirus(job, file);
    return *virusId != 0 ? 1 : 0;
  }
  if (r == kWindowCannotOpen) {
    showPathError(job, kMsgReadDenied, file);
    return -1;
  }
  // Each of these branches still returns 0, so scanFile goes on to validation for a nonzero-size
  // file.
  if (r < kWindowCannotOpen && (job.optionFlags & kOptRptCor) != 0) {
    showNotExecutable(job);
  } else if ((job.optionFlags & kOptValidation) != 0) {
    showProgress(job, &file);
  } else if ((job.runFlags & kRunSearchingShown) == 0) {
    showProgress(job, nullptr);
    // The generic progress line is shown once per run, tracked by kRunSearchingShown.
    job.runFlags |= kRunSearchingShown;
  }
  return 0;
}

}  // namespace

void clearAttributes(ScanJob& job, FileRecord& file) {
  if ((job.runFlags & kRunWriteProtected) != 0) return;
  // The exact stamps are read before anything changes, so restoreStamps can later put back the
  // original mode and times.
  if (!file.exact.known) {
    host::readExactStamps(file.path, &file.exact);
  } else if (!file.exact.attributeKnown) {
    host::readExactAttribute(file.path, &file.exact);
  }
  // Attributes are cleared by applying a copy of the record with attributes 0; the times stay as
  // recorded.
  FileRecord cleared = file;
  cleared.attributes = 0;
  restoreStamps(job, cleared);
}

bool writeProtected(ScanJob& job, const FileRecord& file) {
  if ((job.runFlags & kRunWriteProtected) != 0) return true;
  host::EntryIdentity identity;
  // If the identity cannot be queried, the file counts as writable.
  if (host::queryIdentity(file.path, &identity) != host::kOk || !identity.readOnlyMount) {
    return false;
  }
  const uint64_t* known = job.readOnlyMounts;
  if (std::find(known, known + job.readOnlyMountCount, identity.fileSystem) !=
      known + job.readOnlyMountCount) {
    return true;
  }
  // The ids of read-only file systems are cached so the message shows once per mount. Once
  // kMaxReadOnlyMounts are held, a new mount is not added and its message shows each time.
  if (job.readOnlyMountCount < kMaxReadOnlyMounts) {
    job.readOnlyMounts[job.readOnlyMountCount++] = identity.fileSystem;
  }
  showError(job, kMsgWriteProtected);
  return true;
}

// Looks up the removal record of a virus: 0 found, else not.
bool findRemovalRecord(ScanJob& job, uint16_t virusId, uint8_t (&record)[kRemovalRecordSize]) {
  uint8_t entry[kNameEntry] = {};
  if (!job.namesTree.open || !job.removalTree.open) return false;
  // Two lookups: the virus id finds the names entry, and the CRC-32 of the name in it is the key
  // into the removal tree.
  if (treeLookup(job.namesTree, scandat::nameKey(virusId), entry, sizeof entry) != kTreeOk) {
    return false;
  }
  const std::string_view name = scandat::nameInEntry(entry, sizeof entry);
  uint32_t key = crc32(name.data(), name.size());
  return treeLookup(job.removalTree, key, record, sizeof record) == kTreeOk;
}

int scanFile(FileRecord& file, ScanJob& job) {
  // Returns 1 only when the run is stopping; every scanned or skipped file returns 0.
  if (job.net.stopRequested() || job.runSemaphore.load() <= 0 || job.breakSignal.load() != 0) {
    return 1;
  }
  job.activeFile = &file;
  ++job.filesAnalysed;
  bool plad = (job.optionFlags2 & kOpt2Plad) != 0;
  if (!skipFile(job, file)) {
    // With /PLAD, attributes are cleared before the scan and restored after it, even for a skipped
    // file. The bootable-partition area is not cleared.
    if (plad && file.attributes != kAreaBootablePartition) {
      job.currentFile = &file;
      clearAttributes(job, file);
    }
    uint16_t virusId = 0;
    int r = scanContents(job, file, &virusId);
    if (r == 1) {
      handleInfected(job, file, virusId);
    } else if (r == 0 && file.size != 0 && !listFind(job.noValidationList, file.path, false)) {
      validateFile(job, file);
    }
  }
  if (plad) restoreStamps(job, file);
  job.currentFile = nullptr;
  job.activeFile = nullptr;
  return 0;
}

// The matchers only say what they found; it is shown here (message 1001
// and the exit status), once.
uint16_t identifyVirus(ScanJob& job, FileRecord& file) {
  uint16_t id = matchFileSignatures(job);
  // Skeleton signatures are tried only when no file signature matched.
  if (id == 0) id = matchSkeletonSignatures(job);
  if (id != 0) showVirusFound(job, &file, id);
  return id;
}

int restoreStamps(ScanJob& job, const FileRecord& file) {
  if ((job.runFlags & kRunWriteProtected) != 0) return 0;
  host::PathInfo info;
  // The current info is read first so the fields not set here keep their values. A stored stamp
  // with day and month 0 leaves that time unchanged, through toFileTime.
  if (host::queryPathInfo(file.path, &info) != host::kOk) return 1;
  info.lastWrite = toFileTime(file.lastWrite);
  info.lastAccess = toFileTime(file.lastAccess);
  info.attributes = file.attributes & (host::kAttrReadOnly | host::kAttrHidden | host::kAttrSystem |
                                       host::kAttrArchive);
  return host::setPathInfoExact(file.path, info, file.exact) == host::kOk ? 0 : 1;
}

int readExcludeFile(ScanJob& job) {
  TextLineReader reader;
  if (job.excludeFileName == nullptr || openTextLines(reader, job.excludeFileName) != host::kOk) {
    return 0;  // nothing excluded
  }
  char line[120];
  int result = 0;
  while (size_t length = readTextLine(reader, line, sizeof line)) {
    // Length includes the new line, so a bare "AB\n" (3) is skipped. A line longer than 119
    // characters arrives in several reads, each taken as its own entry.
    if (length < 4) continue;
    for (size_t i = 0; i < length; ++i) {
      line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    }
    // Drops a final control character such as the new line; e.g. "c:\x\n" (length 5) becomes
    // "C:\X".
    if (static_cast<unsigned char>(line[length - 1]) < 0x20) line[length - 1] = '\0';
    if (listAdd(job.noValidationList, line) != 0) {
      // A failed listAdd stops reading, and the exclusions added so far stay in the list.
      result = -4;
      break;
    }
  }
  closeTextLines(reader);
  return result;
}

}  // namespace sv
