// Per-drive scan log X:\scan.log: one text record per scanned object,
// records separated by a new line written before each new record.  Between
// runs the file is hidden and read-only; each access clears the attributes
// and puts them back with the file's time stamps unchanged.
#include "sv/work/scanlog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/host.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/work/records.h"
#include "sv/work/work.h"

namespace sv {
namespace {

constexpr uint32_t kLogAttributes = host::kAttrReadOnly | host::kAttrHidden;  // 3
constexpr size_t kLogLine = 254;  // at most 253 characters per line

void logPath(int drive, char* out, size_t outSize) {
  std::snprintf(out, outSize, "%c:\\scan.log", static_cast<char>('@' + drive));
}

// The log's record with its current stamps, or false when it does not exist.
bool queryLog(const char* path, FileRecord& file) {
  host::PathInfo info;
  if (host::queryPathInfo(path, &info) != host::kOk) return false;
  file = FileRecord{};
  std::snprintf(file.path, sizeof file.path, "%s", path);
  file.attributes = info.attributes;
  setRecordSize(file, info.size);
  file.lastWrite = toRecordStamp(info.lastWrite);
  file.lastAccess = toRecordStamp(info.lastAccess);
  file.created = toRecordStamp(info.created);
  host::readExactStamps(path, &file.exact);
  return true;
}

// Puts back the log's stamps with the given attributes; internal error at
// location on failure.
int setLogAttributes(ScanJob& job, FileRecord& file, uint32_t attributes, int location) {
  file.attributes = attributes;
  int r = restoreStamps(job, file);
  if (r != 0) internalError(job, 6, "sv_futil", location, r, moduleRevision("sv_futil"));
  return r;
}

// Strips the line end of a record read from the log.
void trimLine(char* line) {
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
    line[--length] = '\0';
}

}  // namespace

int logShow(ScanJob& job, int drive) {
  char path[32];
  logPath(drive, path, sizeof path);
  FileRecord file;
  if (!queryLog(path, file)) {
    logShowRecord(job, nullptr, path);
    return 0;
  }
  int result = setLogAttributes(job, file, 0, 1342);
  TextLineReader reader;
  if (openTextLines(reader, path) == host::kOk) {
    bool showAll = (job.optionFlags & kOptShowLog) != 0;
    char line[kLogLine] = {}, last[kLogLine] = {};
    while (readTextLine(reader, line, sizeof line) > 0) {
      trimLine(line);
      if (showAll) logShowRecord(job, line, path);
      std::memcpy(last, line, sizeof last);
    }
    closeTextLines(reader);
    if (!showAll && (job.optionFlags & kOptLog) != 0) logShowRecord(job, last, path);
  }
  int r = setLogAttributes(job, file, kLogAttributes, 1356);
  return result != 0 ? result : r;
}

void logShowRecord(ScanJob& job, const char* record, const char* logPath) {
  clearLine(job);
  if (record == nullptr) {
    showMessage(job, kMsgNoDateInformation, {logPath});
    newLine(job);
    return;
  }
  // Fields: time, infected, cleaned, boot sectors, master boot records,
  // object, option flags.  A missing field shows as "*".
  char copy[kLogLine];
  std::snprintf(copy, sizeof copy, "%s", record);
  char* fields[6] = {};
  int count = 0;
  char* save = nullptr;
  for (char* f = strtok_r(copy, " ", &save); f != nullptr && count < 6;
       f = strtok_r(nullptr, " ", &save)) {
    fields[count++] = f;
  }
  char date[64] = {};
  const char* dateArgument = nullptr;
  char* end = nullptr;
  if (fields[0] != nullptr) {
    long long seconds = std::strtoll(fields[0], &end, 10);
    if (*end == '\0') {
      formatDateTime(static_cast<time_t>(seconds), date, sizeof date);
      dateArgument = date;
    }
  }
  showMessage(job, kMsgObjectScanned, {fields[5], dateArgument});
  newLine(job);
}

int logWrite(ScanJob& job, int drive, const char* object) {
  char path[32];
  logPath(drive, path, sizeof path);
  FileRecord file;
  bool existed = queryLog(path, file);
  host::FileHandle handle = -1;
  int r;
  if (existed) {
    setLogAttributes(job, file, 0, 1247);
    r = host::openFile(path, host::Access::kWrite, host::Share::kDenyReadWrite,
                       host::Create::kOpenExisting, &handle);
    if (r == host::kOk) r = host::seekFile(handle, 0, host::Seek::kEnd);
  } else {
    r = host::openFile(path, host::Access::kWrite, host::Share::kDenyReadWrite,
                       host::Create::kCreateNew, &handle);
  }
  if (r != host::kOk) {
    if (handle >= 0) host::closeFile(handle);
    if (existed) setLogAttributes(job, file, kLogAttributes, 1266);
    return 1;  // skipped silently, e.g. on a write-protected drive
  }
  char record[kPathBuffer + 100];
  int length =
      std::snprintf(record, sizeof record, "%s%ld %d %d %d %d %s %ld", existed ? "\n" : "",
                    static_cast<long>(host::wallClock()), job.filesInfected, job.filesCleaned,
                    areaLogWord(job.bootSectors), areaLogWord(job.masterBoots), object != nullptr ? object : "",
                    static_cast<long>(static_cast<int32_t>(job.optionFlags)));
  size_t bytes = length < 0 ? 0 : static_cast<size_t>(length);
  if (bytes >= sizeof record) bytes = sizeof record - 1;
  size_t written = 0;
  host::writeFile(handle, record, bytes, &written);
  host::closeFile(handle);
  if (!existed && !queryLog(path, file)) return 0;
  setLogAttributes(job, file, kLogAttributes, 1266);
  return 0;
}

}  // namespace sv
