// Standard output as a terminal would finally show it: the line being
// written is held, with the cursor where a terminal's would be, and written
// out at its end.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/host.h"

namespace host {
namespace {

// Held line; a longer line is written out as it fills.
constexpr size_t kFinalLineCells = 2048;

// The line a terminal shows while it is being written: cells up to length,
// the cursor at column (a carriage return sets it to 0, text overwrites).
struct FinalLine {
  std::mutex lock;  // a worker and a break handler may share standard output
  char cells[kFinalLineCells];
  size_t length = 0;
  size_t column = 0;
};

FinalLine& finalLine() {
  // Never destroyed: a break handler may end the process while another
  // thread still writes.
  static FinalLine& line = *new FinalLine;
  return line;
}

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

}  // namespace

void writeFinal(const char* text, size_t size) {
  FinalLine& line = finalLine();
  std::lock_guard<std::mutex> hold(line.lock);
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

void clearFinalLine() {
  FinalLine& line = finalLine();
  std::lock_guard<std::mutex> hold(line.lock);
  line.length = 0;
  line.column = 0;
}

void flushFinal() {
  FinalLine& line = finalLine();
  {
    std::lock_guard<std::mutex> hold(line.lock);
    writeHeld(line);
  }
  std::fflush(stdout);
}

}  // namespace host
