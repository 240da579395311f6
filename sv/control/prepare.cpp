// Option arguments into the job (setupJob stages 2 and 3), and prepareRun:
// the files, directories and drives that options name, opened and checked
// before every scan.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sv/control/options.h"
#include "sv/data/data.h"
#include "sv/data/lists.h"
#include "sv/data/tree.h"
#include "host/host.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/net/net.h"
#include "sv/work/work.h"

namespace sv {

namespace {

// A host path: a mapped drive's directory and a DOS path below it (PATH_MAX).

constexpr const char* kStandardExtensions[] = {"EXE", "COM", "SYS", "BIN", "OVL", "DLL", nullptr};

// True only for text the parser allocated: a null argument means the option takes none, and
// kArgumentPlaceholder means it takes one but holds no text.
bool storedArgument(const char* argument) {
  return argument != nullptr && argument != kArgumentPlaceholder;
}

// Moves the entry's argument into field (a previous text there is released).
void takeArgument(OptionEntry& entry, char*& field) {
  // Ownership of the text moves into the job's field. Resetting the entry to the placeholder keeps
  // a later reset or parse from freeing the same text twice, and a later run without a new
  // argument keeps the field as it is.
  if (!storedArgument(entry.argument)) return;
  std::free(field);
  field = const_cast<char*>(entry.argument);
  entry.argument = kArgumentPlaceholder;
}

// The /MOVE argument into the job's 513-byte buffer; false when out of memory.
bool takeMoveDirectory(ScanJob& job, OptionEntry& entry) {
  // With no new argument the current directory stays. The buffer is allocated at full kPathBuffer
  // size once and reused, because prepareMoveDirectory later writes the normalised path, up to
  // kPathBuffer bytes, back into it.
  if (!storedArgument(entry.argument)) return true;
  if (job.moveDirectory == nullptr) {
    job.moveDirectory = static_cast<char*>(std::malloc(kPathBuffer));
    if (job.moveDirectory == nullptr) return false;
  }
  std::snprintf(job.moveDirectory, kPathBuffer, "%s", entry.argument);
  std::free(const_cast<char*>(entry.argument));
  entry.argument = kArgumentPlaceholder;
  return true;
}

void reportInternal(ScanJob& job, int code, int location, int status) {
  internalError(job, code, "sv", location, status, moduleRevision("sv"));
}

// The shown name includes its argument text, for example "AF      <filename>"; showOptionError
// cuts it to its field. Without a table the name is empty.
const char* optionName(const ScanJob& job, uint32_t bit) {
  const OptionEntry* entry = findOption(job, bit, nullptr);
  return entry != nullptr ? entry->name : "";
}

// Copies text into the path buffer and makes it absolute.  false when it
// does not fit or cannot be made absolute.
bool absolutePath(const char* text, char* path) {
  // The length check keeps the copy inside the kPathBuffer-byte buffer; a null text also gives
  // false.
  if (text == nullptr || std::strlen(text) >= kPathBuffer) return false;
  std::memcpy(path, text, std::strlen(text) + 1);
  return makeAbsolute(path) == 0;
}

// A drive is usable when it exists and is not write-protected; a Linux
// path outside every drive has only its own permissions.
bool driveUsable(const char* path) {
  // A Linux path is not checked here, so only opening it can fail. Any other path must begin with
  // a drive letter and a colon.
  if (path[0] == '/') return true;
  if (!std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':') return false;
  int drive = host::driveOfLetter(path[0]);
  return host::driveExists(drive) && !host::driveIsWriteProtected(drive);
}

PrepareResult prepareReport(ScanJob& job, char* path) {
  bool absolute = absolutePath(job.reportFileName, path);
  // The path goes into ownFilesList before the open, so it is listed even when opening then fails.
  if (absolute && listAdd(job.ownFilesList, path) != 0) reportInternal(job, 6, 596, -1);
  // prepareRun runs before every scan, so an earlier report stream is closed and the file is
  // reopened, appending when /APPEND is set.
  if (job.reportFile != nullptr) {
    std::fclose(job.reportFile);
    job.reportFile = nullptr;
  }
  if (absolute && driveUsable(path)) {
    job.reportFile = host::openStream(path, (job.optionFlags2 & kOpt2Append) != 0);
  }
  // A path that cannot be made absolute, an unusable drive and a failed open all end in the same
  // write-denied error.
  if (job.reportFile == nullptr) {
    showOptionError(job, nullptr, optionName(job, kOptReport), kMsgWriteDenied);
    return kPrepareRefused;
  }
  writeReportHeader(job);
  return kPrepared;
}

// true when path ("X:\DIR\" or "X:\") names an existing directory.
bool directoryExists(const char* path) {
  size_t length = std::strlen(path);
  // "C:\" or "C:" is taken to exist when its drive does. Otherwise the trailing separator is
  // dropped before the query, so "C:\DIR\" is checked as "C:\DIR".
  if (length <= 3 && path[0] != '/') return host::driveExists(host::driveOfLetter(path[0]));
  char directory[kPathBuffer];
  std::snprintf(directory, sizeof directory, "%.*s", static_cast<int>(length - 1), path);
  host::PathInfo info;
  return host::queryPathInfo(directory, &info) == host::kOk &&
         (info.attributes & host::kAttrDirectory) != 0;
}

// Normalises job.moveDirectory into path: a last component that begins with
// "." or "*" is dropped, the rest ends with a separator and is made absolute.
// A Linux path outside every drive keeps its slashes.
bool normaliseMoveDirectory(char* directory, char* path) {
  char separator = directory[0] == '/' ? '/' : '\\';
  const char separatorText[2] = {separator, 0};
  char* last = std::strrchr(directory, separator);
  char* component = last != nullptr ? last + 1 : directory;
  // For "D:NAME" with no separator, the last component starts after the colon. For
  // "C:\ARCHIVE\*.*" the component "*.*" is cleared, leaving "C:\ARCHIVE\".
  if (last == nullptr && directory[0] != 0 && directory[1] == ':') component = directory + 2;
  if (*component == '.' || *component == '*') *component = 0;
  size_t length = std::strlen(directory);
  // No separator is added after a bare drive, so "D:" stays relative to that drive's current
  // directory until makeAbsolute resolves it.
  bool addSeparator =
      length > 0 && directory[length - 1] != separator && directory[length - 1] != ':';
  if (length + (addSeparator ? 1 : 0) >= kPathBuffer) return false;
  std::snprintf(path, kPathBuffer, "%s%s", directory, addSeparator ? separatorText : "");
  if (makeAbsolute(path) != 0) return false;
  length = std::strlen(path);
  // The absolute form may lack the trailing separator, so it is added again when it fits.
  if (length == 0 || path[length - 1] != separator) {
    if (length + 1 >= kPathBuffer) return false;
    std::memcpy(path + length, separatorText, 2);
  }
  return (path[0] == '/' || (path[0] != 0 && path[1] == ':')) && directoryExists(path);
}

PrepareResult prepareMoveDirectory(ScanJob& job, char* path) {
  if (job.moveDirectory == nullptr || !normaliseMoveDirectory(job.moveDirectory, path)) {
    showOptionError(job, nullptr, optionName(job, kOptMove), kMsgPathNotFound);
    return kPrepareRefused;
  }
  // The normalised path replaces the typed one. It fits because both buffers are kPathBuffer
  // bytes.
  std::memcpy(job.moveDirectory, path, std::strlen(path) + 1);
  if (listAdd(job.moveDirList, job.moveDirectory) != 0) reportInternal(job, 6, 676, -1);
  return kPrepared;
}

PrepareResult prepareValidationFile(ScanJob& job, char* path) {
  // AF, CF and RF refuse each other, so at most one is set. For example, with CF set the row and
  // messages are those of CF.
  uint32_t bit = (job.optionFlags & kOptAf) != 0   ? kOptAf
                 : (job.optionFlags & kOptCf) != 0 ? kOptCf
                                                   : kOptRf;
  const char* name = optionName(job, bit);
  bool absolute = absolutePath(job.validationFileName, path);
  if (absolute && listAdd(job.ownFilesList, path) != 0) reportInternal(job, 6, 687, -1);
  if (!absolute || !driveUsable(path)) {
    showOptionError(job, nullptr, name, kMsgFileNotFound);
    return kPrepareRefused;
  }
  if (job.validationTree.open) closeTree(job.validationTree);
  TreeResult result =
      openTree(job.validationTree, path, bit == kOptAf ? kTreeCreate : kTreeMustExist);
  if (result == kTreeInUse) {
    // Another run is updating it: this one scans without it.
    showMessage(job, kMsgValidationInUse, {path});
    newLine(job);
    ++job.nonCriticalErrors;
    return kPrepared;
  }
  if (result != kTreeOk) {
    // Open results that have a message become an option error; any other result is an internal
    // error whose location tells AF from CF and RF.
    if (std::optional<MessageId> detail = treeOpenMessage(result)) {
      showOptionError(job, nullptr, name, *detail);
    } else {
      reportInternal(job, 2, bit == kOptAf ? 722 : 727, result);
    }
    return kPrepareRefused;
  }
  showMessageDate(job, kMsgValidationCreated, nullptr, nullptr, job.validationTree.created);
  showMessageDate(job, kMsgValidationUpdated, nullptr, nullptr, job.validationTree.lastAddition);
  return kPrepared;
}

// clean.dat for /CLEAN; when it is missing the run goes on without removal.
PrepareResult prepareRemovalData(ScanJob& job, char* path) {
  // The removal data is opened once per job and kept for later runs. A path that cannot be made
  // absolute counts as missing, so the run goes on after a message.
  if (job.removalLoaded) return kPrepared;
  TreeResult result = absolutePath(job.cleanDataPath, path) ? kTreeOk : kTreeMissing;
  if (result == kTreeOk) {
    if (listAdd(job.ownFilesList, path) != 0) reportInternal(job, 6, 742, -1);
    result = openTree(job.removalTree, path, kTreeReadOnly);
  }
  if (result == kTreeMissing) {
    showError(job, kMsgNoCleanData);
    return kPrepared;
  }
  if (result != kTreeOk) {
    reportInternal(job, 12, 751, result);
    return kPrepareRefused;
  }
  job.removalLoaded = true;
  return kPrepared;
}

size_t objectCount(const ScanJob& job) {
  size_t count = 0;
  while (count < kMaxObjects && job.objects[count] != nullptr) ++count;
  return count;
}

// /ADL, /ADN: every existing local or network drive C: to Z: as an object.
PrepareResult addDrives(ScanJob& job) {
  size_t count = objectCount(job);
  // Drive numbers map to letters as 'A' + drive - 1, so drives 3 to 26 give "C:" to "Z:". Network
  // drives need /ADN and the others need /ADL.
  for (int drive = 3; drive <= 26 && count < kMaxObjects; ++drive) {
    if (!host::driveExists(drive)) continue;
    uint32_t wanted = host::driveIsNetwork(drive) ? kOptAdn : kOptAdl;
    if ((job.optionFlags & wanted) == 0) continue;
    char name[3] = {static_cast<char>('A' + drive - 1), ':', 0};
    job.objects[count] = static_cast<char*>(std::malloc(sizeof name));
    if (job.objects[count] == nullptr) {
      setExitStatus(job, kExitNoMemory);
      return kPrepareNoMemory;
    }
    std::memcpy(job.objects[count], name, sizeof name);
    // The object list stays null-terminated, as addObject keeps it.
    job.objects[++count] = nullptr;
  }
  // Reaching kMaxObjects is refused even when the last drive filled the final slot.
  if (count >= kMaxObjects) {
    showMessage(job, kMsgTooManyObjects);
    newLine(job);
    return kPrepareRefused;
  }
  return kPrepared;
}

PrepareResult prepareSteps(ScanJob& job, char* path) {
  // The steps run in a fixed order, and the first refusal skips the rest. Each step may overwrite
  // the shared path buffer.
  uint32_t flags = job.optionFlags;
  if ((flags & kOptExclude) != 0) {
    if (int result = readExcludeFile(job); result != 0) {
      reportInternal(job, 1, 583, result);
      return kPrepareRefused;
    }
  }
  if ((flags & kOptStd) != 0) job.extensionList = kStandardExtensions;
  if ((flags & kOptReport) != 0 && prepareReport(job, path) != kPrepared) return kPrepareRefused;
  // /ALERT and /LISTEN are refused when networkLibrariesPresent reports no network libraries.
  for (uint32_t bit : {kOptAlert, kOptListen}) {
    if ((flags & bit) != 0 && !networkLibrariesPresent()) {
      showOptionError(job, nullptr, optionName(job, bit), kMsgNoNetwork);
      return kPrepareRefused;
    }
  }
  if ((flags & kOptMove) != 0 && prepareMoveDirectory(job, path) != kPrepared) {
    return kPrepareRefused;
  }
  if ((flags & (kOptAf | kOptCf | kOptRf)) != 0 && prepareValidationFile(job, path) != kPrepared) {
    return kPrepareRefused;
  }
  if ((flags & kOptClean) != 0 && prepareRemovalData(job, path) != kPrepared) {
    return kPrepareRefused;
  }
  if ((flags & (kOptAdl | kOptAdn)) != 0) return addDrives(job);
  return kPrepared;
}

}  // namespace

PrepareResult applyOptionArguments(ScanJob& job, int stage) {
  if (job.optionTable == nullptr) return kPrepared;
  for (OptionEntry* entry = job.optionTable; entry->name != nullptr; ++entry) {
    // Only set options of the first flag word are handled. Arguments of unset options stay in the
    // table. AF, CF and RF all store into validationFileName.
    if (entry->flagWord != 0 || (job.optionFlags & entry->bit) == 0) continue;
    switch (entry->bit) {
      case kOptAlert:
      case kOptListen:
        takeArgument(*entry, job.serverName);
        break;
      case kOptReport:
        takeArgument(*entry, job.reportFileName);
        break;
      case kOptExclude:
        takeArgument(*entry, job.excludeFileName);
        break;
      case kOptAf:
      case kOptCf:
      case kOptRf:
        takeArgument(*entry, job.validationFileName);
        break;
      case kOptMove:
        if (!takeMoveDirectory(job, *entry)) return kPrepareNoMemory;
        break;
      default:
        break;
    }
  }
  // /FAST halves the scan window, from 2048 to 1024.
  job.scanWindowSize = (job.optionFlags & kOptFast) != 0 ? 1024 : 2048;
  // Only stage 2 connects. A failed connection shows an error, but the stage still returns
  // kPrepared.
  if (stage == 2 && (job.optionFlags & kOptAlert) != 0 && connectToServer(job) != 0) {
    showError(job, kMsgCannotConnect);
  }
  return kPrepared;
}

PrepareResult prepareRun(ScanJob& job) {
  // One kPathBuffer-byte scratch buffer serves every step and is freed whatever the result.
  char* path = static_cast<char*>(std::malloc(kPathBuffer));
  if (path == nullptr) {
    setExitStatus(job, kExitNoMemory);
    return kPrepareNoMemory;
  }
  path[0] = 0;
  PrepareResult result = prepareSteps(job, path);
  std::free(path);
  return result;
}

}  // namespace sv
