// Screen and report output: print, report_printf with the report's file
// line, the status line and the screen pause.  Where standard output is no
// terminal it gets what a terminal would finally show (the host layer's
// final form): status lines only where a line end keeps them, no pause.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "scan/control/limits.h"
#include "scan/control/output.h"
#include "scan/control/state.h"

namespace scan {
namespace {

struct OutputState {
  int pager = kPagerStart;
  int statusLength = 0;  // length of the text on the status line
  bool statusShown = false;
  std::string reportDirectory;  // the file report lines concern
  std::string reportName;
  bool reportFileNamed = true;  // its "Scanning" line is in the report
  int terminal = -1;            // output to a terminal: 1, 0, or -1 not asked yet
};

OutputState& output() {
  static OutputState state;
  return state;
}

// A printed text in the final form: formatted, then handed over whole.
void printFinal(const char* format, va_list args) {
  char text[kPrintBufferSize];
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(text, sizeof text, format, args);
  if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
    host::writeFinal(text, static_cast<size_t>(length));
  } else if (length > 0) {
    std::string longer(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(longer.data(), longer.size(), format, again);
    host::writeFinal(longer.data(), static_cast<size_t>(length));
  }
  va_end(again);
}

void reportWrite(const char* format, va_list args) {
  RunState& run = run_state();
  if (std::vfprintf(run.report, format, args) < 0 || std::fflush(run.report) != 0) {
    FILE* failed = run.report;
    run.report = nullptr;  // the fatal message must not write there again
    std::fclose(failed);
    fatal(get_message(kMsgCannotWrite), run.reportName.c_str());
  }
}

// The pause prompt: reads keys until one says how to go on.
void pause() {
  OutputState& state = output();
  for (;;) {
    print("%s", get_message(kMsgMore));
    int key = get_key();
    while (key == '\n') key = get_key();
    print("%s", get_message(kMsgEraseMore));
    if (key == '\r' || key == kKeyDown || key == kKeyDown + kKeyExtendedE0 - kKeyExtended ||
        key == message_letter(kMsgYesLetter)) {
      state.pager = 1;
      return;
    }
    if (key == ' ' || key == kKeyPageDown || key == kKeyPageDown + kKeyExtendedE0 - kKeyExtended) {
      state.pager = kPagerPage;
      return;
    }
    if (key == kKeyCtrlC || key == message_letter(kMsgNoLetter) ||
        key == message_letter(kMsgQuitLetter)) {
      state.pager = kPagerPage + 1;
      terminate(kExitClean);
    }
    print("%s", get_message(kMsgMoreHelp));
  }
}

}  // namespace

bool output_is_terminal() {
  OutputState& state = output();
  if (state.terminal < 0) state.terminal = host::outputIsTerminal() ? 1 : 0;
  return state.terminal == 1;
}

void set_output_terminal(bool terminal) {
  host::flushFinal();
  output().terminal = terminal ? 1 : 0;
}

void vprint(const char* format, va_list args) {
  if (!output_is_terminal()) {
    printFinal(format, args);
    return;
  }
  std::vfprintf(stdout, format, args);
  std::fflush(stdout);
}

void ring_bell() {
  host::beep(kBellFrequency, kBellMs);
}

void print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

void report_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  vprint(format, args);
  OutputState& state = output();
  if (run_state().report != nullptr) {
    if (!state.reportFileNamed) {
      state.reportFileNamed = true;
      report_write(get_message(kMsgReportScanning), static_cast<int>(state.reportDirectory.size()),
                   state.reportDirectory.c_str(), state.reportName.c_str());
    }
    if (run_state().report != nullptr) reportWrite(format, copy);
  }
  va_end(copy);
  va_end(args);
}

void report_write(const char* format, ...) {
  if (run_state().report == nullptr) return;
  va_list args;
  va_start(args, format);
  reportWrite(format, args);
  va_end(args);
}

void set_report_file(const char* directory, int directoryLength, const char* name) {
  OutputState& state = output();
  state.reportDirectory.assign(directory, static_cast<size_t>(directoryLength));
  state.reportName = name;
  state.reportFileNamed = false;
}

void clear_report_file() {
  output().reportFileNamed = true;
}

void set_pager(int lines) {
  output().pager = lines;
}

void page_line() {
  poll_break();
  const Options& o = options();
  if (!o.pause || o.deleteInfected || !output_is_terminal()) return;
  OutputState& state = output();
  if (--state.pager > 0) return;
  pause();
}

namespace {

// A status line of message (status or skipping), padded over what was
// longer on the previous one.  Where output is no terminal the previous
// one is forgotten instead: a terminal shows the line for good only when a
// line end follows it (drop_status), and only then is it written.
void statusLine(int message, const char* path, int pathLength, const char* name) {
  OutputState& state = output();
  int length =
      static_cast<int>(std::strlen("Scanning ")) + pathLength + static_cast<int>(std::strlen(name));
  int pad = 0;
  if (output_is_terminal()) {
    pad = state.statusLength > length ? state.statusLength - length : 0;
  } else {
    host::clearFinalLine();
  }
  print(get_message(message), pathLength, path, name, pad, "");
  state.statusLength = length;
  state.statusShown = true;
}

// Erases the status line on the screen.
void eraseStatus() {
  if (output_is_terminal()) {
    print("%*s\r", output().statusLength + kStatusClearExtra, "");
  } else {
    host::clearFinalLine();
  }
}

}  // namespace

void show_status(const char* path, int pathLength, const char* name) {
  statusLine(kMsgStatus, path, pathLength, name);
}

void show_skipping(const char* path, int pathLength, const char* name) {
  statusLine(kMsgSkipping, path, pathLength, name);
}

void show_turning() {
  static const char kTurning[] = "|/-\\";
  static size_t next = 0;
  if (!output_is_terminal()) return;
  print(get_message(kMsgTurning), kTurning[next]);
  next = (next + 1) % (sizeof kTurning - 1);
}

void end_status() {
  OutputState& state = output();
  eraseStatus();
  report_printf("\n");
  state.statusLength = 0;
  state.statusShown = false;
}

void clear_status() {
  OutputState& state = output();
  if (state.statusShown) eraseStatus();
  state.statusShown = false;
  state.statusLength = 0;
}

bool status_shown() {
  return output().statusShown;
}

void drop_status() {
  OutputState& state = output();
  if (state.statusShown) print("\n");
  state.statusShown = false;
  state.statusLength = 0;
}

}  // namespace scan
