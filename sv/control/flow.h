// Start-up, job list and worker thread of sv (the break state they share with
// the output is in sv/core/run_state.h).
#pragma once

#include "sv/control/job.h"
#include "sv/core/run_state.h"

namespace sv {

// The 22 start-up steps; returns the exit code.
int runProgram(int argc, char** argv);

// The job list walked by the terminate handler and the end of runProgram.
inline constexpr int kMaxJobs = 4;
bool addJob(ScanJob* job);
int jobCount();
ScanJob* jobAt(int index);

// Cleans up every job at the normal end of the run (once, and not while the
// terminate handler ends the process).
void endRun();

// Whether the program file carries a matching check record (a file that
// cannot be located or opened is not checked).
bool programFileIntact(ScanJob& job);

}  // namespace sv
