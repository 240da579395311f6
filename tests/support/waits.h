// Waiting for the state a test stands for instead of sleeping for a guessed
// time: a condition polled until it holds, and the states of a process's
// threads as /proc shows them.
#pragma once

#include <sys/types.h>

#include <functional>

namespace support {

// Polls check (every millisecond) until it holds or timeoutMs pass; true
// when it held.
bool waitUntil(const std::function<bool()>& check, int timeoutMs = 30000);

// The calling thread's id (the process id for the main thread).
pid_t threadId();

// true when thread tid of process pid sleeps (blocked in the kernel, state
// S), or has ended.
bool threadSleeping(pid_t pid, pid_t tid);

// true when process pid has ended (a zombie not yet reaped counts) or is at
// rest: no signal waits to be delivered to it, and every thread but
// `except` sleeps.
bool processAtRest(pid_t pid, pid_t except = 0);

// After a signal was sent to pid, a program whose main thread polls (a key
// wait that sleeps between looks): waits until the signal has been
// handled and the main thread has woken and gone back to sleep since, so
// the program has seen what the handler recorded, or until it ended.
// false on time-out.
bool waitUntilSignalSeen(pid_t pid, int timeoutMs = 30000);

}  // namespace support
