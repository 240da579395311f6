// Start-up, job list, worker thread and break handling of sv (shared by the
// control and message modules; other subsystems use job.h).
#pragma once

#include "sv/control/job.h"

namespace sv {

// The 22 start-up steps; returns the exit code.
int runProgram(int argc, char** argv);

// The job list walked by the terminate handler and the end of runProgram.
inline constexpr int kMaxJobs = 4;
bool addJob(ScanJob* job);
int jobCount();
ScanJob* jobAt(int index);

// The thread that runs runProgram (signals are delivered for it).
void markMainThread();
bool isMainThread();

// true once the terminate handler has begun to end the process.
bool breakInProgress();
// Called where the main thread would go on while a break is handled: on the
// main thread it waits for the handler to end the process; elsewhere it
// returns at once.
void holdForBreak();

// Cleans up every job at the normal end of the run (once, and not while the
// terminate handler ends the process).
void endRun();

// 0 when the program file carries a matching check record, else 1.
int checkProgramFile(ScanJob& job);

}  // namespace sv
