// Screen and report output: print, report_printf with the report's file
// line, the status line and the screen pause.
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
  std::string pendingStatus;    // the status line not yet written (no terminal)
};

OutputState& output() {
  static OutputState state;
  return state;
}

void vprint(const char* format, va_list args) {
  std::vfprintf(stdout, format, args);
  std::fflush(stdout);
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
  if (!o.pause || o.deleteInfected) return;
  OutputState& state = output();
  if (--state.pager > 0) return;
  pause();
}

namespace {

// A status line of message (status or skipping), padded over what was
// longer on the previous one.  Where output is no terminal the line is
// only kept: a terminal shows it for good only when a report line follows
// it (drop_status), so only then is it written, without padding or return.
void statusLine(int message, const char* path, int pathLength, const char* name) {
  OutputState& state = output();
  int length =
      static_cast<int>(std::strlen("Scanning ")) + pathLength + static_cast<int>(std::strlen(name));
  if (host::outputIsTerminal()) {
    int pad = state.statusLength > length ? state.statusLength - length : 0;
    print(get_message(message), pathLength, path, name, pad, "");
  } else {
    char line[kPendingStatusMax];
    std::snprintf(line, sizeof line, get_message(message), pathLength, path, name, 0, "");
    state.pendingStatus = line;
    if (!state.pendingStatus.empty() && state.pendingStatus.back() == '\r') {
      state.pendingStatus.pop_back();
    }
  }
  state.statusLength = length;
  state.statusShown = true;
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
  if (!host::outputIsTerminal()) return;
  print(get_message(kMsgTurning), kTurning[next]);
  next = (next + 1) % (sizeof kTurning - 1);
}

void end_status() {
  OutputState& state = output();
  if (host::outputIsTerminal()) print("%*s\r", state.statusLength + kStatusClearExtra, "");
  report_printf("\n");
  state.statusLength = 0;
  state.statusShown = false;
  state.pendingStatus.clear();
}

void clear_status() {
  OutputState& state = output();
  if (state.statusShown && host::outputIsTerminal()) {
    print("%*s\r", state.statusLength + kStatusClearExtra, "");
  }
  state.statusShown = false;
  state.statusLength = 0;
  state.pendingStatus.clear();
}

bool status_shown() {
  return output().statusShown;
}

void drop_status() {
  OutputState& state = output();
  if (state.statusShown) print("%s\n", state.pendingStatus.c_str());
  state.statusShown = false;
  state.statusLength = 0;
  state.pendingStatus.clear();
}

}  // namespace scan
