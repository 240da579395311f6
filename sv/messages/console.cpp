// Console writes: as they come on a terminal, as a terminal would finally
// show them in files and pipes.
#include "sv/messages/console.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/host.h"

namespace sv {
namespace {

constexpr size_t kClearWidth = 79;
// Held line of the final form; a longer line is written out as it fills.
constexpr size_t kFinalLineCells = 2048;

// -1 not chosen yet, else a ConsoleForm.
std::atomic<int> chosenForm{-1};

ConsoleForm currentForm() {
  int form = chosenForm.load(std::memory_order_relaxed);
  if (form < 0) {
    form =
        static_cast<int>(host::outputIsTerminal() ? ConsoleForm::kTerminal : ConsoleForm::kFinal);
    chosenForm.store(form, std::memory_order_relaxed);
  }
  return static_cast<ConsoleForm>(form);
}

// Set by ProgressOutput: on a terminal the blanks of clearLine may stay in
// the stdio buffer.
thread_local bool progressOutput = false;

// The line a terminal shows while it is being written: cells up to length,
// the cursor at column (a carriage return sets it to 0, text overwrites).
struct FinalLine {
  char cells[kFinalLineCells];
  size_t length = 0;
  size_t column = 0;
};
FinalLine finalLine;
std::mutex finalLock;  // the worker and the break handler share standard output

void writeHeld(FinalLine& line) {
  std::fwrite(line.cells, 1, line.length, stdout);
  line.length = 0;
  line.column = 0;
}

// Text without line ends, at the cursor.
void putCells(FinalLine& line, const char* text, size_t size) {
  if (line.column + size > sizeof line.cells) {
    writeHeld(line);  // the line so far stays as it stands
    if (size > sizeof line.cells) {
      std::fwrite(text, 1, size, stdout);
      return;
    }
  }
  std::memcpy(line.cells + line.column, text, size);
  line.column += size;
  line.length = std::max(line.length, line.column);
}

void writeFinal(FinalLine& line, const char* text, size_t size) {
  while (size > 0) {
    size_t run = 0;
    while (run < size && text[run] != '\n' && text[run] != '\r') ++run;
    putCells(line, text, run);
    if (run == size) return;
    if (text[run] == '\n') {
      writeHeld(line);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    } else {
      line.column = 0;
    }
    text += run + 1;
    size -= run + 1;
  }
}

}  // namespace

void setConsoleForm(ConsoleForm form) {
  consoleFlush();
  chosenForm.store(static_cast<int>(form), std::memory_order_relaxed);
}

void consoleWrite(const char* text, size_t length, bool heldForProgress) {
  if (currentForm() == ConsoleForm::kFinal) {
    std::lock_guard<std::mutex> hold(finalLock);
    writeFinal(finalLine, text, length);
    return;
  }
  std::fwrite(text, 1, length, stdout);
  if (!heldForProgress || !progressOutput) std::fflush(stdout);
}

void consoleClearLine() {
  if (currentForm() == ConsoleForm::kFinal) {
    std::lock_guard<std::mutex> hold(finalLock);
    finalLine.length = 0;
    finalLine.column = 0;
    return;
  }
  char blank[kClearWidth + 2];
  blank[0] = '\r';
  std::memset(blank + 1, ' ', kClearWidth);
  blank[kClearWidth + 1] = '\r';
  consoleWrite(blank, sizeof blank, true);
}

void consoleFlush() {
  {
    std::lock_guard<std::mutex> hold(finalLock);
    writeHeld(finalLine);
  }
  std::fflush(stdout);
}

ProgressOutput::ProgressOutput() {
  progressOutput = true;
}

ProgressOutput::~ProgressOutput() {
  progressOutput = false;
}

}  // namespace sv
