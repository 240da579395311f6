// The scan's process-wide state (the walk's position, the current file) and
// the defaults of the steps later parts fill in.
#include "scan/control/output.h"
#include "scan/scanning/scanning.h"

namespace scan {
namespace {

void nothing() {}
void nothingForDrive(char) {}
// Without scan dates kept, every drive is one that has not been scanned.
void neverScanned(char drive) {
  print(get_message(kMsgNotScanned), drive - 'a' + 'A');
  page_line();
}
void noFileChecks(FileScan&, const char*, const char*) {}
bool noExpansion(FileScan&, host::FileHandle, uint8_t*) {
  return false;
}
void noSystemFileCheck(FileScan&, const char*) {}
void noValidationChanges(FileScan&, host::FileHandle, const char*) {}

}  // namespace

FileScan& current_file() {
  static FileScan file;
  return file;
}

WalkState& walk_state() {
  static WalkState state;
  return state;
}

ScanSeams& scan_seams() {
  static ScanSeams seams = {nothing,         nothing,          nothingForDrive,
                            neverScanned,    nothingForDrive,  nothingForDrive,
                            nothingForDrive, noFileChecks,     noExpansion,
                            noSystemFileCheck, noValidationChanges};
  return seams;
}

}  // namespace scan
