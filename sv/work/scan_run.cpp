// The scan: the objects of the job in order, each walked and summarised,
// then the elapsed time.  Runs on the worker thread or, in listen mode, on
// the main thread once per server command.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "sv/data/data.h"
#include "sv/data/tree.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/work/scanlog.h"
#include "sv/work/work.h"

namespace sv {
namespace {

// Files of every attribute are visited; kAttrDirectory asks the walker to
// walk subdirectories too.
constexpr uint32_t kFileSelection =
    host::kAttrReadOnly | host::kAttrHidden | host::kAttrSystem | host::kAttrArchive;

enum ObjectKind { kObjectMissing, kObjectReady };

bool isPattern(const char* path) {
  size_t length = std::strlen(path);
  return std::strpbrk(path, "*?") != nullptr || (length > 0 && path[length - 1] == '.');
}

void appendText(char* path, const char* text) {
  size_t length = std::strlen(path);
  std::strncpy(path + length, text, kPathBuffer - 1 - length);
  path[kPathBuffer - 1] = '\0';
}

// Whether the last component of path is "." or "..": it names a directory.
bool endsWithDotComponent(const char* path) {
  const char* last = std::strrchr(path, '\\');
  last = last != nullptr ? last + 1 : (path[0] != '\0' && path[1] == ':' ? path + 2 : path);
  return std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0;
}

// Turns an object other than a drive into the file pattern the walk takes,
// in path: a directory becomes DIR\*, a pattern stays, a missing object is
// shown.  The object's text becomes that pattern.
ObjectKind prepareObject(ScanJob& job, char* path) {
  for (char* p = path; (p = std::strchr(p, '/')) != nullptr; ++p) *p = '\\';
  size_t length = std::strlen(path);
  if (length > 1 && path[length - 1] == '\\' && path[length - 2] != ':') path[--length] = '\0';
  // Making the path absolute drops a "." or ".." at its end: such a path
  // names a directory, walked as DIR\*.
  bool dotDirectory = endsWithDotComponent(path);
  bool dotEnd = length > 0 && path[length - 1] == '.';
  if (!isPattern(path)) {
    host::PathInfo info;
    if (host::queryPathInfo(path, &info) != host::kOk) {
      showMessage(job, kMsgNotFound, {path});
      newLine(job);
      return kObjectMissing;
    }
    if ((info.attributes & host::kAttrDirectory) != 0) {
      length = std::strlen(path);
      appendText(path, length > 0 && path[length - 1] == '\\' ? "*" : "\\*");
    }
  }
  int r = makeAbsolute(path);
  if (r != 0) internalError(job, 6, "sv", 943, r, moduleRevision("sv"));
  length = std::strlen(path);
  if (dotDirectory) {
    appendText(path, length > 0 && path[length - 1] == '\\' ? "*" : "\\*");
  } else if (dotEnd && length > 0 && path[length - 1] == '.') {
    path[length - 1] = '*';
  }
  showMessage(job, kMsgScanningObject, {path});
  // Objects are malloc'd texts owned by the job (freed by the cleanup).
  char* shown = strdup(path);
  if (shown != nullptr) {
    std::free(job.objects[job.objectIndex]);
    job.objects[job.objectIndex] = shown;
  }
  return kObjectReady;
}

// A Linux path typed as an object into its DOS form in path; false, with
// the object reported, when no mapped drive holds it: not found when it
// names nothing, else status 16, as for a drive that does not exist.
bool mapHostObject(ScanJob& job, char* path) {
  char dos[kPathBuffer];
  int r = host::dosPathOf(path, dos, sizeof dos);
  if (r == host::kOk) {
    std::strcpy(path, dos);
    return true;
  }
  host::TypedPath typed = host::resolveTypedPath(path, dos, sizeof dos);
  if (r != host::kErrFilenameTooLong && typed != host::TypedPath::kExisting &&
      typed != host::TypedPath::kPattern) {
    showMessage(job, kMsgNotFound, {path});
    newLine(job);
    return false;
  }
  setExitStatus(job, kExitDriveInaccessible);
  clearLine(job);
  showMessage(job, r == host::kErrFilenameTooLong ? kMsgPathTooLong : kMsgNotOnDrive, {path});
  newLine(job);
  newLine(job);
  return false;
}

// Network and write-protect bits of the object's drive.
void testDrive(ScanJob& job, int drive) {
  job.runFlags &= ~uint32_t{kRunNetworkDrive | kRunWriteProtected};
  job.readOnlyMountCount = 0;
  if (host::driveIsNetwork(drive)) job.runFlags |= kRunNetworkDrive;
  if (host::driveIsWriteProtected(drive)) job.runFlags |= kRunWriteProtected;
}

void warnWriteProtected(ScanJob& job) {
  constexpr uint32_t kWrites = kOptDel | kOptClean | kOptAv | kOptRv | kOptMove;
  if ((job.runFlags & kRunWriteProtected) != 0 && (job.optionFlags & kWrites) != 0) {
    showError(job, kMsgWriteProtected);
  }
}

// One object: 0 go on, 1 stop scanning.
int scanObject(ScanJob& job, char* path, uint64_t& elapsedMs) {
  const char* object = job.objects[job.objectIndex];
  uint32_t selection = kFileSelection;
  if ((job.optionFlags & kOptSub) != 0) selection |= host::kAttrDirectory;
  // Without an extension list every file found is opened for its window:
  // the search may open them as it finds them.
  if (job.extensionList == nullptr) selection |= host::kFindOpensFiles;
  if (std::strlen(object) >= kPathBuffer) {
    showMessage(job, kMsgNotFound, {object});
    newLine(job);
    return 0;
  }
  std::strcpy(path, object);
  // A Linux path (resolved when it was typed) names exactly the entries it
  // spells; outside every drive it cannot be scanned.
  bool typedHostPath = path[0] == '/';
  if (typedHostPath && !mapHostObject(job, path)) return 0;
  bool hasDrive = path[0] != '\0' && path[1] == ':';
  if (hasDrive && !host::driveExists(host::driveOfLetter(path[0]))) {
    setExitStatus(job, kExitDriveInaccessible);
    char typed[3] = {path[0], ':', '\0'};  // "1:" has no drive number
    if (host::driveOfLetter(path[0]) != 0) typed[0] = static_cast<char>(std::toupper(path[0]));
    showDriveError(job, typed, kMsgCannotAccessDisk);
    return 0;
  }
  int drive;
  if (hasDrive && path[2] == '\0') {
    showMessage(job, kMsgScanningObject, {object});
    drive = host::driveOfLetter(path[0]);
    path[0] = static_cast<char>('@' + drive);
    std::strcpy(path + 2, "\\*");
    selection |= host::kAttrDirectory;
    scanDriveAreas(job, drive);
  } else {
    bool previous = host::setExactNames(typedHostPath);
    ObjectKind kind = prepareObject(job, path);
    host::setExactNames(previous);
    if (kind == kObjectMissing) return 0;
    drive = path[0] != '\0' && path[1] == ':' ? host::driveOfLetter(path[0]) : host::currentDrive();
  }
  bool log = (job.optionFlags & (kOptLog | kOptShowLog)) != 0;
  testDrive(job, drive);  // before the log, so a write-protected drive is left alone
  if (log) logShow(job, drive);
  warnWriteProtected(job);
  uint64_t start = host::processClockMs();
  WalkResult r;
  if ((job.optionFlags & kOptBoot) == 0) r = walkFiles(path, selection, scanFile, job);
  if (log) logWrite(job, drive, job.objects[job.objectIndex]);
  elapsedMs += host::processClockMs() - start;
  clearLine(job);
  if (r.end == WalkEnd::kNoMemory) {
    setExitStatus(job, kExitNoMemory);
    return 1;
  }
  if (r.end == WalkEnd::kStopped) {  // the object gets no summary
    job.statusWord.fetch_or(kStatusBreak);
    return 1;
  }
  showObjectSummary(job);
  return 0;
}

void showElapsed(ScanJob& job, uint64_t elapsedMs) {
  newLine(job);
  job.elapsedSeconds = static_cast<float>(elapsedMs) / 1000.0f;
  job.requestArea = MessageRequest{};
  job.requestArea.number = kMsgElapsed;
  job.requestArea.count = 1;
  job.requestArea.arguments[0] = &job.elapsedSeconds;
  if (job.display != nullptr) job.display(job, job.requestArea);
  newLine(job);
  if ((job.optionFlags & kOptPause) != 0) showError(job, kMsgPauseWarning);
}

}  // namespace

void closeScanFiles(ScanJob& job) {
  if (job.reportFile != nullptr) {
    std::fclose(job.reportFile);
    job.reportFile = nullptr;
  }
  if (job.validationTree.open) {
    TreeResult r = closeTree(job.validationTree);
    if (r != kTreeOk) internalError(job, 1, "sv_futil", 1502, r, moduleRevision("sv_futil"));
  }
  if (job.removalLoaded && job.removalTree.open) {
    TreeResult r = closeTree(job.removalTree);
    if (r != kTreeOk) internalError(job, 1, "sv_futil", 1514, r, moduleRevision("sv_futil"));
    job.removalLoaded = false;
  }
}

// Scans every object; false when the path buffer could not be allocated.
bool scanObjects(ScanJob& job) {
  std::unique_ptr<char[]> path(new (std::nothrow) char[kPathBuffer]);
  if (!path) {
    setExitStatus(job, kExitNoMemory);
    return false;
  }
  job.runSemaphore.fetch_add(1);
  uint64_t elapsedMs = 0;
  for (job.objectIndex = 0; job.objects[job.objectIndex] != nullptr; ++job.objectIndex) {
    if (scanObject(job, path.get(), elapsedMs) != 0) {
      ++job.objectIndex;
      break;
    }
  }
  if (job.objectIndex > 0) {
    showElapsed(job, elapsedMs);
  } else if ((job.optionFlags2 & kOpt2VirList) == 0) {
    setExitStatus(job, kExitNothingToScan);
    newLine(job);
    showError(job, kExitNothingToScan);
  }
  return true;
}

}  // namespace sv
