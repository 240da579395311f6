// Console writes: as they come on a terminal, as a terminal would finally
// show them in files and pipes (the host layer's final form).
#include "sv/messages/console.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace sv {
namespace {

constexpr size_t kClearWidth = 79;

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

}  // namespace

void setConsoleForm(ConsoleForm form) {
  consoleFlush();
  chosenForm.store(static_cast<int>(form), std::memory_order_relaxed);
}

void consoleWrite(const char* text, size_t length, bool heldForProgress) {
  if (currentForm() == ConsoleForm::kFinal) {
    host::writeFinal(text, length);
    return;
  }
  std::fwrite(text, 1, length, stdout);
  if (!heldForProgress || !progressOutput) std::fflush(stdout);
}

void consoleClearLine() {
  if (currentForm() == ConsoleForm::kFinal) {
    host::clearFinalLine();
    return;
  }
  char blank[kClearWidth + 2];
  blank[0] = '\r';
  std::memset(blank + 1, ' ', kClearWidth);
  blank[kClearWidth + 1] = '\r';
  consoleWrite(blank, sizeof blank, true);
}

void consoleFlush() {
  host::flushFinal();
}

ProgressOutput::ProgressOutput() {
  progressOutput = true;
}

ProgressOutput::~ProgressOutput() {
  progressOutput = false;
}

}  // namespace sv
