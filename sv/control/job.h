// Set-up, cleanup and break handlers of the job record.
#pragma once

#include "host/host.h"
#include "sv/core/arena.h"
#include "sv/core/job.h"

namespace sv {

int setupJob(ScanJob& job, int stage);
void jobCleanup(ScanJob& job);
void beepHandler(int signal);
void terminateHandler(int signal);
void installBreakHandler(host::SignalHandler handler);

}  // namespace sv
