// Process-wide state of the run, set by the start-up and the terminate
// handler and read wherever output or the scan must yield to a break.
#pragma once

namespace sv {

// The thread that runs runProgram (signals are delivered for it).
void markMainThread();
bool isMainThread();

// true once the terminate handler has begun to end the process.
bool breakInProgress();
// Called where the main thread would go on while a break is handled: on the
// main thread it waits for the handler to end the process; elsewhere it
// returns at once.
void holdForBreak();
// Marks the break as begun (the terminate handler, before it cleans up).
void startBreakHandling();

}  // namespace sv
