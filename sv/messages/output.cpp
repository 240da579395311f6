// Output routines used by the other subsystems.
#include "messages/messages.h"

namespace sv {

const char* const kBanner = "SV version 2.00";
void showError(ScanJob&, int) {}
void shortenPath(const char*, size_t, char* out, size_t outSize) {
  if (outSize > 0) out[0] = 0;
}
void formatDateTime(time_t, char* out, size_t outSize) {
  if (outSize > 0) out[0] = 0;
}
void writeReportHeader(ScanJob&) {}
void showDriveError(ScanJob&, int, uint16_t) {}
void showTerminated(ScanJob&, int) {}
void showPathError(ScanJob&, uint16_t, const FileRecord&) {}
void showMessageText(ScanJob&, uint16_t, const char*) {}
void showMessageDate(ScanJob&, uint16_t, const void*, const void*, time_t) {}
void showValidationState(ScanJob&, const char*, int) {}
void showProgress(ScanJob&, const FileRecord*) {}
void showVirusFound(ScanJob&, const FileRecord*, uint16_t) {}
void showNotExecutable(ScanJob&) {}
void showObjectSummary(ScanJob&) {}
void listVirusNames(ScanJob&) {}

}  // namespace sv
