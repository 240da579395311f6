// The console: standard output as a terminal shows it, and the flushing
// around the progress line.
#pragma once

#include <cstddef>

namespace sv {

// How console text reaches standard output.  On a terminal it is written as
// it comes: the next line's clearLine erases the progress text.  In a file
// or pipe it is written as a terminal would finally show it: text a carriage
// return or a cleared line replaces, and the blanks of the clearing, never
// reach the output; a line is written at its end.
enum class ConsoleForm { kTerminal, kFinal };
// Chosen from standard output at the first write; tests set it.
void setConsoleForm(ConsoleForm form);

// Writes text to the console (held, on a terminal, while a ProgressOutput
// lives on this thread and the text is the line's blanks).
void consoleWrite(const char* text, size_t length, bool heldForProgress = false);
// The console part of clearLine: carriage return, 79 blanks, carriage return.
void consoleClearLine();
// Writes out what is held: the start of a line a key prompt waits on, or
// the end of the run, shows as far as it goes.
void consoleFlush();

// While one lives on a thread, that thread's clearLine leaves its blanks in
// the stdio buffer on a terminal (the progress text follows at once and
// flushes them).  The next line end, key prompt or other message flushes
// what is held, as do the break handler and the end of the run.
class ProgressOutput {
 public:
  ProgressOutput();
  ~ProgressOutput();
  ProgressOutput(const ProgressOutput&) = delete;
  ProgressOutput& operator=(const ProgressOutput&) = delete;
};

}  // namespace sv
