// Temporary neutral implementations; replaced area by area.
#include "host/host.h"

namespace host {

// Only drive 3 is reported to exist, the same drive currentDrive returns, so a scan of all drive
// numbers finds exactly one.
bool driveExists(int drive) { return drive == 3; }
bool driveIsNetwork(int) { return false; }
bool driveIsWriteProtected(int) { return false; }
// The empty string is written only when there is room for its terminator; false still tells the
// caller there is no label.
bool driveLabel(int, char* out, size_t outSize) {
  if (outSize > 0) out[0] = '\0';
  return false;
}
void reloadDriveMap() {}
int currentDrive() { return 3; }
// Every drive is refused, drive 3 included, so the current drive always stays 3.
int setCurrentDrive(int) { return kErrInvalidDrive; }
// Succeeds with an empty directory; when outSize is 0 nothing is written, yet kOk is still
// returned.
int currentDirectory(int, char* out, size_t outSize) {
  if (outSize > 0) out[0] = '\0';
  return kOk;
}
int changeDirectory(const char*) { return kErrPathNotFound; }
int fullPath(const char*, char*, size_t) { return kErrPathNotFound; }
int hostPath(const char*, char*, size_t) { return kErrPathNotFound; }
int dosPathOf(const char*, char*, size_t) { return kErrPathNotFound; }
int searchPath(const char*, const char*, char*, size_t) { return kErrFileNotFound; }
int programPath(char*, size_t) { return kErrPathNotFound; }
int queryPathInfo(const char*, PathInfo*) { return kErrFileNotFound; }
int setPathInfo(const char*, const PathInfo&) { return kErrFileNotFound; }
// No handle is written, and findClose refuses any handle, so a search loop ends at once.
int findFirst(const char*, uint32_t, FindHandle*, FindData*) { return kErrNoMoreFiles; }
int findNext(FindHandle, FindData*) { return kErrNoMoreFiles; }
int findClose(FindHandle) { return kErrInvalidHandle; }
// Because no file ever opens, the handle calls that follow can only report an invalid handle.
int openFile(const char*, Access, Share, Create, FileHandle*, bool*) { return kErrFileNotFound; }
int readFile(FileHandle, void*, size_t, size_t*) { return kErrInvalidHandle; }
int writeFile(FileHandle, const void*, size_t, size_t*) { return kErrInvalidHandle; }
int seekFile(FileHandle, int64_t, Seek, uint64_t*) { return kErrInvalidHandle; }
int fileSize(FileHandle, uint64_t*) { return kErrInvalidHandle; }
int closeFile(FileHandle) { return kErrInvalidHandle; }
int deleteFile(const char*) { return kErrFileNotFound; }
int moveFile(const char*, const char*) { return kErrFileNotFound; }
int makeDirectory(const char*) { return kErrPathNotFound; }
// With no disks counted, the disk calls below reject every disk number.
int physicalDiskCount() { return 0; }
int diskGeometry(int, Geometry*) { return kErrInvalidDrive; }
int diskRead(int, uint64_t, uint32_t, void*) { return kErrInvalidDrive; }
int diskWrite(int, uint64_t, uint32_t, const void*) { return kErrInvalidDrive; }
bool driveHasImage(int) { return false; }
int driveGeometry(int, Geometry*) { return kErrNotReady; }
int driveRead(int, uint64_t, uint32_t, void*) { return kErrNotReady; }
int driveWrite(int, uint64_t, uint32_t, const void*) { return kErrNotReady; }
// A key is always waiting and it is always Enter, so any prompt that waits for a key returns
// immediately.
bool keyAvailable() { return true; }
int readKey() { return '\r'; }
void beep(int, int) {}
// No time passes: sleeping returns at once and the process clock stays at 0.
void sleepMs(int) {}
uint64_t processClockMs() { return 0; }
void installSignalHandler(SignalHandler) {}
void blockSignals() {}

}  // namespace host
