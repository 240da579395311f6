// Job record set-up, cleanup and the internal error report.
#include "control/job.h"

namespace sv {

int setupJob(ScanJob&, int) { return 0; }
void jobCleanup(ScanJob&) {}
void internalError(ScanJob&, int, const char*, int, int, const char*) {}
const char* moduleRevision(const char*) { return ""; }
void beepHandler(int) {}
void terminateHandler(int) {}
void installBreakHandler(host::SignalHandler) {}

}  // namespace sv
