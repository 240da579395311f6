// Set-up, cleanup and break handlers of the job record.
#pragma once

#include "host/host.h"
#include "sv/core/arena.h"
#include "sv/core/job.h"

namespace sv {

// Results of the job's set-up stages and of preparing a run.
enum PrepareResult : int {
  kPrepared = 0,
  kPrepareRefused = -1,  // an option's file, directory or drive cannot serve (message shown)
  kPrepareNoMemory = -2,
};

// Stage 0 defaults, 1 data-file paths, 2 and 3 option arguments
// (applyOptionArguments).
PrepareResult setupJob(ScanJob& job, int stage);
void jobCleanup(ScanJob& job);
void beepHandler(int signal);
void terminateHandler(int signal);
void installBreakHandler(host::SignalHandler handler);

}  // namespace sv
