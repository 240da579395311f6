// Output routines the other subsystems call; each goes through the job's
// display routine.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "sv/data/scandat_format.h"
#include "sv/data/tree.h"
#include "sv/messages/console.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"

namespace sv {

const char* const kBanner = "Veltra SV version 2.00";

namespace {

constexpr int kBeepFrequency = 1000;
constexpr int kBeepMs = 500;
// A path is shown whole while text and path together stay within 74 characters: after a
// 10-character text, a 64-character path is kept as it is and a 65-character one is shortened.
constexpr size_t kShortenLimit = 74;    // text + path up to this length is shown whole
// This sets how many trailing characters survive shortening. After a 20-character text the last 52
// path characters are kept. A text of 72 or more characters keeps no tail, which leaves only the
// head and the dots.
constexpr size_t kShortenTail = 72;     // tail characters kept, less the text length
// This is the size of the buffers that receive a virus name, including the terminating zero.
// Longer names are cut to 255 characters.
constexpr size_t kNameBuffer = 256;

// Numbers below 1000 are taken as offsets from kMsgErrorBase, so code 5 becomes kMsgErrorBase + 5.
// Numbers from 1000 up pass unchanged. The result is narrowed to 16 bits.
uint16_t errorMessage(int code) {
  return static_cast<uint16_t>(code < 1000 ? kMsgErrorBase + code : code);
}

// A record stands for a system area only when its size is zero and its attributes lie from
// kAreaMasterBoot to kAreaLogicalBoot. A zero-length record with other attributes is an ordinary
// file.
bool isSystemArea(const FileRecord& file) {
  return file.size == 0 && file.attributes >= kAreaMasterBoot &&
         file.attributes <= kAreaLogicalBoot;
}

// Area attributes map onto consecutive message numbers starting at kMsgMasterBootRecord, so the
// attribute after kAreaMasterBoot gives the next message. This is meaningful only for records that
// isSystemArea accepts.
uint16_t areaMessage(const FileRecord& file) {
  return static_cast<uint16_t>(kMsgMasterBootRecord + (file.attributes - kAreaMasterBoot));
}

// Gives the length of the text as currently held, or 0 when the number is unknown or messageText
// gives none. shortenPath uses it as the width of the text in front of a path.
size_t messageLength(uint16_t number) {
  const char* text = messageText(number);
  return text == nullptr ? 0 : std::strlen(text);
}

void beep() {
  host::beep(kBeepFrequency, kBeepMs);
}

// The name of a virus id from names.dat; false when it has none.
bool virusName(ScanJob& job, uint16_t virusId, char* name, size_t nameSize) {
  // Without an open names tree no lookup is attempted, and the caller shows no name.
  if (!job.namesTree.open) return false;
  uint8_t data[kNameBuffer] = {};
  // Any result other than kTreeOk, a missing key included, counts as having no name.
  if (treeLookup(job.namesTree, scandat::nameKey(virusId), data, sizeof(data)) != kTreeOk) {
    return false;
  }
  const std::string_view text = scandat::nameInEntry(data, sizeof data);
  // The copy is cut to nameSize - 1 characters so that the terminating zero always fits. nameSize
  // must therefore be at least 1.
  size_t length = std::min(text.size(), nameSize - 1);
  std::memcpy(name, text.data(), length);
  name[length] = '\0';
  return true;
}

// Reports a failed write of the report header like a failed line.
void reportWriteFailed(ScanJob& job) {
  // The stream is closed and its handle set to null before the error is shown, so
  // writeReportHeader and anything else that tests the handle no longer writes to it.
  std::fclose(job.reportFile);
  job.reportFile = nullptr;
  showError(job, kMsgReportWriteError);
}

// The counter is passed by address as the message argument. It is reset to zero once shown, so the
// summary for the next object starts from zero.
void showCounter(ScanJob& job, uint16_t message, int32_t& counter) {
  showMessage(job, message, {&counter});
  newLine(job);
  counter = 0;
}

void showAreaCounts(ScanJob& job, uint16_t examinedMessage, AreaCount& count) {
  // An area kind with nothing examined and nothing infected is left out of the summary entirely.
  if (count.examined == 0 && count.infected == 0) return;
  showMessage(job, examinedMessage, {&count.examined});
  newLine(job);
  // The infected line is always the message right after the examined one, as with 1012/1013 and
  // 1014/1015 in the built-in table.
  showMessage(job, static_cast<uint16_t>(examinedMessage + 1), {&count.infected});
  newLine(job);
  // Both counts are reset together after they are shown.
  count = AreaCount();
}

// The current line is cleared first so that the error does not run on from a progress line that
// ended without a new line.
void showErrorNumber(ScanJob& job, uint16_t number) {
  clearLine(job);
  showMessage(job, number);
  newLine(job);
}

}  // namespace

void showError(ScanJob& job, MessageId message) {
  showErrorNumber(job, errorMessage(message));
}

// An exit status goes through the same mapping as a message id, so status 5 shows message
// kMsgErrorBase + 5.
void showError(ScanJob& job, ExitStatus status) {
  showErrorNumber(job, errorMessage(status));
}

// Results not listed here, such as kTreeOk, give no message, and the caller decides what to show.
std::optional<MessageId> treeOpenMessage(TreeResult result) {
  switch (result) {
    case kTreeMissing:
      return kMsgFileNotFound;
    case kTreeDamaged:
      return kMsgDataDamaged;
    case kTreeDenied:
      return kMsgAccessDenied;
    case kTreeNotCreated:
      return kMsgWriteDenied;
    default:
      return std::nullopt;
  }
}

void shortenPath(const char* path, size_t textLength, char* out, size_t outSize) {
  // A zero-size buffer is left untouched. Otherwise snprintf always zero-terminates the output.
  if (outSize == 0) return;
  size_t length = std::strlen(path);
  if (textLength + length <= kShortenLimit) {
    std::snprintf(out, outSize, "%s", path);
    return;
  }
  // The kept head runs through the first backslash, so C:\DIR\FILE keeps C:\. For a path that
  // starts with two backslashes, the head runs through the backslash after the second name, so
  // \\srv\share\x keeps \\srv\share\. With no such backslash only the first character is kept.
  size_t head = 1;
  const char* slash = std::strchr(path, '\\');
  if (path[0] == '\\' && path[1] == '\\') {
    const char* server = std::strchr(path + 2, '\\');
    slash = server == nullptr ? nullptr : std::strchr(server + 1, '\\');
  }
  if (slash != nullptr) head = static_cast<size_t>(slash - path) + 1;
  // For example, a 30-character text with a 60-character path C:\... gives 90 > 74. That keeps a
  // head of 3, then the dots, then the last 42 characters. The tail is also capped at the path
  // length so that it never starts before the path.
  size_t tail = textLength >= kShortenTail ? 0 : kShortenTail - textLength;
  tail = std::min(tail, length);
  std::snprintf(out, outSize, "%.*s...%s", static_cast<int>(head), path, path + length - tail);
}

void formatDateTime(time_t time, char* out, size_t outSize) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm parts {};
  if (outSize == 0) return;
  // When the time cannot be converted the buffer holds an empty string, so callers still have text
  // to print.
  if (localtime_r(&time, &parts) == nullptr) {
    out[0] = '\0';
    return;
  }
  // The modulo guards keep both name tables in range. tm_year counts from 1900, and the day of the
  // month is space-padded to two places, which gives the asctime layout without its new line.
  std::snprintf(out, outSize, "%s %s %2d %02d:%02d:%02d %d", kDays[parts.tm_wday % 7],
                kMonths[parts.tm_mon % 12], parts.tm_mday, parts.tm_hour, parts.tm_min,
                parts.tm_sec, parts.tm_year + 1900);
}

void writeReportHeader(ScanJob& job) {
  if (job.reportFile == nullptr) return;
  char date[64];
  formatDateTime(static_cast<time_t>(host::wallClock()), date, sizeof(date));
  int written = std::fprintf(job.reportFile, "\n\n\n%s\n%s\n\n\n", kBanner, date);
  // A failed or empty write, or a failed flush, closes the report and shows the write error. The
  // flush makes a write that did not reach the file show up here.
  if (written <= 0 || std::fflush(job.reportFile) != 0) reportWriteFailed(job);
}

void showDriveError(ScanJob& job, int drive, uint16_t message) {
  // Drive numbers count from 1, so drive 1 is A: and drive 3 is C:.
  char name[3] = {static_cast<char>('A' + drive - 1), ':', '\0'};
  showDriveError(job, name, message);
}

void showDriveError(ScanJob& job, const char* name, uint16_t message) {
  clearLine(job);
  showMessage(job, message, {name});
  // Two new lines follow, which leaves a blank line after each drive error.
  newLine(job);
  newLine(job);
}

// The signal number is not shown. The two new lines end whatever progress line was in place before
// the termination message.
void showTerminated(ScanJob& job, int) {
  newLine(job);
  newLine(job);
  showMessage(job, kMsgTerminated);
  newLine(job);
}

void showPathError(ScanJob& job, uint16_t message, const FileRecord& file) {
  clearLine(job);
  showMessage(job, message, {file.path});
  newLine(job);
  // Every path error counts as non-critical. A non-zero count later makes the summary beep and
  // show the error count.
  ++job.nonCriticalErrors;
}

void showMessageText(ScanJob& job, MessageId message, const char* text) {
  // This goes through errorMessage, so a message id below 1000 is shown as its 9100-range message.
  showMessage(job, errorMessage(message), {text});
  newLine(job);
}

void showMessageDate(ScanJob& job, uint16_t message, const void* a, const void* b, time_t time) {
  char date[64];
  // The formatted time fills the third argument slot, which suits messages whose third conversion
  // is a %s, such as 1029.
  formatDateTime(time, date, sizeof(date));
  clearLine(job);
  showMessage(job, message, {a, b, date});
  newLine(job);
}

void showValidationState(ScanJob& job, const char* path, int state) {
  // State 0 selects the ok message and state 1 the modified message. Any other value selects
  // kMsgValidating.
  uint16_t message = state == 0 ? kMsgValidationOk : state == 1 ? kMsgModified : kMsgValidating;
  char shown[kPathBuffer];
  // The path is shortened against the length of the chosen message so that text and path fit on
  // one line together.
  shortenPath(path, messageLength(message), shown, sizeof(shown));
  clearLine(job);
  showMessage(job, message, {shown});
  newLine(job);
}

void showProgress(ScanJob& job, const FileRecord* file) {
  ProgressOutput progress;
  clearLine(job);
  // A null record means no file is under examination, so the searching text is shown instead.
  if (file == nullptr) {
    showMessage(job, kMsgSearching);
  } else if (isSystemArea(*file)) {
    // A system area's path is passed whole as the disk name in the area message and is not
    // shortened.
    showMessage(job, areaMessage(*file), {file->path});
  } else {
    // Restore mode changes only the verb. No new line follows either text, so the next output
    // starts with clearLine on this same line.
    uint16_t message = (job.runFlags & kRunRestoreMode) != 0 ? kMsgRestoringFile : kMsgScanningFile;
    char shown[kPathBuffer];
    shortenPath(file->path, messageLength(message), shown, sizeof(shown));
    showMessage(job, message, {shown});
  }
}

void showVirusFound(ScanJob& job, const FileRecord* file, uint16_t virusId) {
  char name[kNameBuffer];
  // The name is looked up first because every branch below needs to know whether one exists.
  bool named = virusName(job, virusId, name, sizeof(name));
  if (file != nullptr) {
    const char* shownPath = file->path;
    bool area = isSystemArea(*file);
    // For a system area, the area line is shown with kAlwaysReport and the path in the found
    // message is emptied, because the area line already names the disk.
    if (area) {
      clearLine(job);
      showMessage(job, areaMessage(*file), {file->path}, kAlwaysReport);
      shownPath = "";
    }
    if (named) {
      // After an area line the current line is not cleared, so the found message continues from
      // it.
      if (!area) clearLine(job);
      showMessage(job, kMsgVirusFound, {shownPath, name});
    }
  } else if (named) {
    clearLine(job);
    showMessage(job, kMsgVirusTraces, {name});
  }
  // The top bit of the virus id adds the or-variant text to the same line.
  if ((virusId & 0x8000u) != 0) showMessage(job, kMsgOrVariant);
  newLine(job);
  // Every call sets the virus-found exit status, even when neither a name nor a path was shown.
  setExitStatus(job, kExitVirusFound);
}

void showNotExecutable(ScanJob& job) {
  clearLine(job);
  showMessage(job, kMsgNotExecutable, {job.activeFile != nullptr ? job.activeFile->path : nullptr});
  newLine(job);
}

void showObjectSummary(ScanJob& job) {
  // The index is checked against kMaxObjects before the object name is read.
  const char* object = job.objectIndex < kMaxObjects ? job.objects[job.objectIndex] : nullptr;
  clearLine(job);
  newLine(job);
  showMessage(job, kMsgSummary, {object});
  newLine(job);
  newLine(job);
  showMessage(job, kMsgFilesHeading);
  newLine(job);
  showCounter(job, kMsgAnalysed, job.filesAnalysed);
  showCounter(job, kMsgScanned, job.filesScanned);
  // The beep decision is made before showCounter resets the infected count and before
  // showAreaCounts resets the area counts. Testing afterwards would see zeros.
  bool areaInfected = job.bootSectors.infected != 0 || job.masterBoots.infected != 0;
  if (job.nonCriticalErrors != 0 || job.filesInfected != 0 || areaInfected) beep();
  showCounter(job, kMsgInfected, job.filesInfected);
  // The modified and cleaned lines appear only when the matching option is set. A counter that is
  // not shown is also not reset.
  if ((job.optionFlags & kOptValidation) != 0)
    showCounter(job, kMsgModifiedCount, job.filesModified);
  if ((job.optionFlags & kOptClean) != 0) showCounter(job, kMsgCleaned, job.filesCleaned);
  showAreaCounts(job, kMsgMasterBootCount, job.masterBoots);
  showAreaCounts(job, kMsgBootSectorCount, job.bootSectors);
  // Non-critical errors also met the first beep condition, so a run with errors beeps twice.
  if (job.nonCriticalErrors != 0) {
    showCounter(job, kMsgNonCriticalErrors, job.nonCriticalErrors);
    beep();
  }
  newLine(job);
}

namespace {

// This is the treeWalk callback over the names tree. Each node's fixed part is skipped and the
// rest is read as a name entry.
int showName(const uint8_t* node, size_t nodeLength, void* context) {
  auto& job = *static_cast<ScanJob*>(context);
  // A node no longer than the fixed part plus the name information holds no name text and is
  // skipped.
  if (nodeLength <= kTreeNodeFixed + scandat::kNameInfoBytes) return 0;
  const std::string_view text =
      scandat::nameInEntry(node + kTreeNodeFixed, nodeLength - kTreeNodeFixed);
  char name[kNameBuffer];
  // The name is cut to 255 characters so the terminating zero fits.
  size_t length = std::min(text.size(), sizeof(name) - 1);
  std::memcpy(name, text.data(), length);
  name[length] = '\0';
  showMessage(job, kMsgVirusListName, {name});
  newLine(job);
  return 0;
}

}  // namespace

void listVirusNames(ScanJob& job) {
  newLine(job);
  // Without an open names tree, only the two new lines are written.
  if (job.namesTree.open) treeWalk(job.namesTree, showName, &job);
  newLine(job);
}

}  // namespace sv
