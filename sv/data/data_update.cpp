// Data-file update from the alert server.  A received file replaces a data
// file only after it arrived with the right CRC and begins with the file's
// magic; the old file is kept under the extension "_!_".
#include "sv/data/data_update.h"

#include <cstring>

#include "host/host.h"
#include "sv/data/scandat_format.h"
#include "sv/data/tree.h"
#include "sv/messages/console.h"
#include "sv/net/net.h"

namespace sv {
namespace {

// Pause between replacing scan.dat and asking for names.dat.
constexpr int kWakeUpMs = 1000;
constexpr char kBackupExtension[] = "_!_";

// Plain texts of the update go straight to the console.
void say(const char* text) {
  consoleWrite(text, std::strlen(text));
  consoleFlush();
}

// Text after the last slash or backslash, or the whole path when there is none.
const char* fileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}

// path with its extension replaced by "_!_".
bool backupName(const char* path, char* out, size_t size) {
  const char* name = fileName(path);
  const char* dot = std::strrchr(name, '.');
  size_t stem = dot != nullptr ? static_cast<size_t>(dot - path) : std::strlen(path);
  if (stem + 1 + sizeof kBackupExtension > size) return false;
  std::memcpy(out, path, stem);
  out[stem] = '.';
  std::memcpy(out + stem + 1, kBackupExtension, sizeof kBackupExtension);
  return true;
}

// Reads exactly strlen(magic) bytes; a shorter file or an unopenable one gives false.
bool beginsWith(const char* path, const char* magic) {
  size_t length = std::strlen(magic);
  uint8_t head[16] = {};
  size_t got = 0;
  host::FileHandle handle = -1;
  if (host::openFile(path, host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &handle) != host::kOk)
    return false;
  bool read = host::readFile(handle, head, length, &got) == host::kOk && got == length;
  host::closeFile(handle);
  return read && std::memcmp(head, magic, length) == 0;
}

// The received file in place of dataPath, the old one kept as its backup.
bool replaceFile(ScanJob& job, const char* dataPath, const char* magic) {
  char* received = job.net.download.path;
  char backup[kPathBuffer];
  bool ok = received[0] != 0 && dataPath != nullptr && beginsWith(received, magic) &&
            backupName(dataPath, backup, sizeof backup);
  if (ok) {
    host::deleteFile(backup);
    ok = host::moveFile(dataPath, backup) == host::kOk;
  }
  if (ok && host::moveFile(received, dataPath) != host::kOk) {
    host::moveFile(backup, dataPath);
    ok = false;
  }
  if (!ok && received[0] != 0) host::deleteFile(received);
  received[0] = 0;
  return ok;
}

// Deletes the current data file and moves its backup back; does nothing when no backup name fits.
void restoreFile(const char* dataPath) {
  char backup[kPathBuffer];
  if (dataPath == nullptr || !backupName(dataPath, backup, sizeof backup)) return;
  host::deleteFile(dataPath);
  host::moveFile(backup, dataPath);
}

}  // namespace

// Sends the file's attributes, size and stamps, left zero when the file cannot be queried. The
// download flags are cleared before and after the reply so an earlier exchange does not count.
// True only when a download completed; an answer of 0, a cancel or kNetNothing gives false without
// a message.
bool askForNewerFile(ScanJob& job, const char* path, uint32_t date, const char* sentText) {
  FileRecord record;
  host::PathInfo info;
  if (host::queryPathInfo(path, &info) == host::kOk) {
    record.attributes = info.attributes;
    setRecordSize(record, info.size);
    record.lastWrite = toRecordStamp(info.lastWrite);
    record.lastAccess = toRecordStamp(info.lastAccess);
    record.created = toRecordStamp(info.created);
  }
  uint8_t wireForm[34];
  wireRecord(record, wireForm);
  if (requestUpdate(job, wireForm, fileName(path), date, job.dataMajor, job.dataMinor) != 0)
    return false;
  if (sentText != nullptr) say(sentText);
  job.net.clear(kNetDownloadComplete | kNetCancel);
  int answer = receiveMessage(job);
  bool received = job.net.has(kNetDownloadComplete);
  bool upToDate = answer == 0 || job.net.has(kNetCancel);
  job.net.clear(kNetDownloadComplete | kNetCancel);
  if (received) return true;
  if (!upToDate && answer != kNetNothing) say("\nError while downloading file 1\n");
  return false;
}

// names.dat is closed before it may be replaced, its last-addition date taken first. Returns the
// mask of replaced files: 0 when scan.dat could not be replaced, in which case names.dat is not
// asked for.
int replaceDataFiles(ScanJob& job) {
  uint32_t namesDate = job.namesTree.lastAddition;
  if (job.namesTree.open) closeTree(job.namesTree);
  say("\nUpdating file scan.dat\n");
  if (!replaceFile(job, job.scanDataPath, scandat::kMagic)) {
    say("\nError while downloading file 1\n");
    return 0;
  }
  say("Sleeping ... ");
  host::sleepMs(kWakeUpMs);
  say("\nAwake again ... ");
  int replaced = kReplacedScanData;
  if (job.namesDataPath == nullptr) return replaced;
  if (askForNewerFile(job, job.namesDataPath, namesDate, "\nRequest to update file names.dat\n")) {
    say("\nUpdating file names.dat\n");
    if (replaceFile(job, job.namesDataPath, kTreeMagic)) replaced |= kReplacedNames;
  }
  return replaced;
}

// Takes the mask from replaceDataFiles and puts back the backup of each file it names.
void restoreDataFiles(ScanJob& job, int replaced) {
  if ((replaced & kReplacedScanData) != 0) restoreFile(job.scanDataPath);
  if ((replaced & kReplacedNames) != 0) restoreFile(job.namesDataPath);
}

}  // namespace sv
