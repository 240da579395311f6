// The display routine: positional marks, conversions, paging, the report
// copy and forwarding to the alert server; and the line primitives.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "sv/core/run_state.h"
#include "sv/messages/console.h"
#include "sv/messages/format.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/net/net.h"

namespace sv {
namespace {

// Request numbers 10 and 13 are never looked up as texts: displayMessage turns them into newLine
// and carriageReturn.
constexpr uint16_t kNewLineRequest = 10;
constexpr uint16_t kReturnRequest = 13;
// Class bits of a line; copyAndForward matches them against the classes the alert server asked for
// (job.net.classes()).
constexpr uint16_t kClassResult = 1;
constexpr uint16_t kClassCorrupted = 2;
constexpr uint16_t kClassError = 4;
constexpr uint16_t kClassSummary = 32;
constexpr uint16_t kClassModified = 64;
constexpr int kKeyPollMs = 100;

// Every message listed here gets kClassResult, as does any request flagged kAlwaysReport.
constexpr uint16_t kResultMessages[] = {kMsgVirusFound,      kMsgElapsed,
                                        kMsgAnalysed,        kMsgScanned,
                                        kMsgInfected,        kMsgCleaned,
                                        kMsgMasterBootCount, kMsgMasterBootInfected,
                                        kMsgBootSectorCount, kMsgBootSectorInfected,
                                        kMsgModifiedCount,   kMsgVirusRemoved,
                                        kMsgPauseWarning,    kMsgFilesHeading};

bool isError(uint16_t number) {
  return number >= 9000 && number <= 9999;
}
bool isModifiedLine(uint16_t number) {
  return number == kMsgModified || number == kMsgRestored || number == kMsgDamagedValidation;
}

// Error and summary classes replace the result class, while modified and corrupted are added on
// top. For example, kMsgDamagedValidation (9303) is an error and a modified line, so it gets 4 |
// 64 = 68.
uint16_t reportClasses(const MessageRequest& request) {
  uint16_t number = request.number;
  uint16_t classes = 0;
  if (std::find(std::begin(kResultMessages), std::end(kResultMessages), number) !=
          std::end(kResultMessages) ||
      (request.count & kAlwaysReport) != 0) {
    classes = kClassResult;
  }
  if (number == kMsgNonCriticalErrors || isError(number)) classes = kClassError;
  if (number == kMsgSummary) classes = kClassSummary;
  if (isModifiedLine(number)) classes |= kClassModified;
  if (number == kMsgNotExecutable) classes |= kClassCorrupted;
  return classes;
}

// Lines written by a key wait itself never start another one.
thread_local bool inKeyWait = false;

// Counts a written line for /PAUSE; true when a page is full.
bool pageFull(ScanJob& job) {
  // Lines are counted only while kOptPause is set and no key wait is running. The count is raised
  // before the comparison, so with pageLength 24 the 24th line reports a full page and resets the
  // count to 0.
  if ((job.optionFlags & kOptPause) == 0 || inKeyWait || ++job.lineCount < job.pageLength) {
    return false;
  }
  job.lineCount = 0;
  return true;
}

bool alertOn(const ScanJob& job) {
  return (job.optionFlags & kOptAlert) != 0;
}

// One formatted output line; text beyond kLineSize - 1 characters is dropped.
struct Line {
  char text[kLineSize];  // always terminated after length characters
  size_t length = 0;
  size_t shown = 0;  // characters already written to the console

  void append(const char* piece, size_t size) {
    // Once the line is full, take is 0, so later pieces are dropped while the text stays
    // terminated.
    size_t take = std::min(size, sizeof(text) - 1 - length);
    std::memcpy(text + length, piece, take);
    length += take;
    text[length] = '\0';
  }
  Line() { text[0] = '\0'; }
  // Only the characters not yet written go out, so a line partly shown at a page break is not
  // written twice.
  void showPending() {
    consoleWrite(text + shown, length - shown);
    shown = length;
  }
};

void appendArgument(Line& line, const Conversion& conversion, const void* argument) {
  // strnlen caps the read at kLineSize - 1 characters, which is also all the line can hold.
  if (conversion.kind == ArgumentKind::kText && std::strcmp(conversion.format, "%s") == 0) {
    // What snprintf would make of a plain "%s", without it.
    const auto* text = static_cast<const char*>(argument);
    line.append(text, strnlen(text, kLineSize - 1));
    return;
  }
  // snprintf returns the length it would have needed, so the append below clamps it to what the
  // piece actually holds.
  char piece[kLineSize];
  int written = -1;
  switch (conversion.kind) {
    case ArgumentKind::kText:
      written = std::snprintf(piece, sizeof(piece), conversion.format,
                              static_cast<const char*>(argument));
      break;
    case ArgumentKind::kInteger:
      // parseConversion adds 'l' to integer and unsigned formats, so the 32-bit value is widened
      // to match.
      written = std::snprintf(piece, sizeof(piece), conversion.format,
                              static_cast<long>(*static_cast<const int32_t*>(argument)));
      break;
    case ArgumentKind::kUnsigned:
      written = std::snprintf(piece, sizeof(piece), conversion.format,
                              static_cast<unsigned long>(*static_cast<const uint32_t*>(argument)));
      break;
    case ArgumentKind::kFloat:
      // A float passed through varargs must go as a double.
      written = std::snprintf(piece, sizeof(piece), conversion.format,
                              static_cast<double>(*static_cast<const float*>(argument)));
      break;
    case ArgumentKind::kChar:
      written = std::snprintf(piece, sizeof(piece), conversion.format,
                              static_cast<int>(*static_cast<const unsigned char*>(argument)));
      break;
    case ArgumentKind::kUnknown:
      break;
  }
  // A failed or empty conversion adds nothing.
  if (written > 0) line.append(piece, std::min(static_cast<size_t>(written), sizeof(piece) - 1));
}

// Walks the prepared text into line; stops for a key at every full page.
void formatLine(ScanJob& job, const char* prepared, const void* const* arguments, Line& line) {
  // Each conversion takes the next argument slot, whether it is known, unknown or has no argument.
  size_t used = 0;
  for (const char* at = prepared; *at != '\0';) {
    if (*at == '%') {
      Conversion conversion = parseConversion(at);
      const void* argument = used < kMaxMessageArgs ? arguments[used] : nullptr;
      ++used;
      // A missing argument, including any conversion past kMaxMessageArgs, shows as '*'.
      if (argument == nullptr) {
        line.append("*", 1);
      } else if (conversion.kind == ArgumentKind::kUnknown) {
        // An unknown conversion is copied into the line as it stands.
        line.append(at, conversion.length);
      } else {
        appendArgument(line, conversion, argument);
      }
      at += conversion.length;
      continue;
    }
    if (*at != '\n') {
      // Plain text up to the next conversion or new line, at once.
      size_t run = std::strcspn(at, "%\n");
      line.append(at, run);
      at += run;
      continue;
    }
    // The page is counted at each new line; on a full page, the text so far is shown before the
    // prompt.
    line.append(at++, 1);
    if (pageFull(job)) {
      line.showPending();
      waitKey(job, 0);
    }
  }
}

// Writes a line to the report; on failure the report is closed and forgotten.
int writeReport(ScanJob& job, const char* text, bool blankAround) {
  FILE* report = job.reportFile;
  bool ok = true;
  // Blank lines go before and after the text only when blankAround is set, which copyAndForward
  // uses for the summary.
  if (blankAround) ok = std::fputs("\n", report) >= 0;
  ok = ok && std::fputs(text, report) >= 0 && std::fputs("\n", report) >= 0;
  if (blankAround) ok = ok && std::fputs("\n", report) >= 0;
  // The report is flushed even after a failed write, and a failed flush also counts as a failure.
  ok = std::fflush(report) == 0 && ok;
  if (ok) return 1;
  std::fclose(report);
  // With reportFile cleared, the error line shown next, and every later line, skips the report.
  job.reportFile = nullptr;
  showError(job, kMsgReportWriteError);
  return 0;
}

int copyAndForward(ScanJob& job, const MessageRequest& request, const char* text) {
  bool alert = alertOn(job);
  // With no report and no alert server, there is nothing to copy or forward.
  if (job.reportFile == nullptr && !alert) return 1;
  uint16_t number = request.number;
  uint16_t classes = reportClasses(request);
  uint16_t server = alert ? job.net.classes() : 0;
  uint32_t flags = job.optionFlags;
  // Result lines, non-critical errors and the summary always go to the report. Modified, corrupted
  // and error lines go there only when their option is set (or, for modified and corrupted lines,
  // when the server asks for them).
  bool toReport =
      (classes & kClassResult) != 0 || number == kMsgNonCriticalErrors || number == kMsgSummary;
  toReport |=
      ((flags & kOptRptMod) != 0 || (server & kClassModified) != 0) && isModifiedLine(number);
  toReport |=
      ((flags & kOptRptCor) != 0 || (server & kClassCorrupted) != 0) && number == kMsgNotExecutable;
  toReport |= (flags & kOptRptErr) != 0 && isError(number);
  int result = 1;
  if (toReport && job.reportFile != nullptr) result = writeReport(job, text, number == kMsgSummary);
  // The data version line is always forwarded. networkLinePending makes the next newLine,
  // clearLine or carriageReturn send its control to the server.
  if (alert && ((classes & server) != 0 || number == kMsgDataVersion)) {
    sendOutputLine(job, text);
    job.networkLinePending = 1;
  }
  return result;
}

// A stop has been asked for while waiting for a key.
bool stopRequested(const ScanJob& job) {
  return job.breakSignal.load() != 0 || breakInProgress();
}

}  // namespace

int displayMessage(ScanJob& job, const MessageRequest& request) {
  if (request.number == kNewLineRequest) {
    newLine(job);
    return 1;
  }
  if (request.number == kReturnRequest) {
    carriageReturn(job);
    return 1;
  }
  holdForBreak();
  const char* text = messageText(request.number);
  if (text == nullptr) {
    // A number without a text becomes internal error 7, naming module sv_ui, and the display
    // returns -1.
    internalError(job, 7, "sv_ui", 327, request.number, moduleRevision("sv_ui"));
    return -1;
  }
  char prepared[kLineSize];
  uint8_t slots[kMaxMessageArgs] = {};
  int filled = resolveMarks(text, prepared, sizeof(prepared), slots);
  // The low byte of count is the argument count; the bits above it are flags such as
  // kAlwaysReport.
  size_t count = std::min<size_t>(request.count & 0xFF, kMaxMessageArgs);
  const void* arguments[kMaxMessageArgs] = {};
  for (int k = 0; k < filled; ++k) {
    // Slots hold 1-based argument numbers. For "^2%s^ ^1%d^", slots are {2, 1} and arguments[0] is
    // request.arguments[1]. A slot above count, or a conversion without a mark, leaves its
    // argument null, so it shows as '*'.
    if (slots[k] <= count) arguments[k] = request.arguments[slots[k] - 1];
  }
  Line line;
  formatLine(job, prepared, arguments, line);
  line.showPending();
  return copyAndForward(job, request, line.text);
}

int showMessage(ScanJob& job, uint16_t number, std::initializer_list<const void*> arguments,
                uint16_t flags) {
  MessageRequest request;
  request.number = number;
  size_t count = std::min(arguments.size(), kMaxMessageArgs);
  std::copy_n(arguments.begin(), count, request.arguments);
  // Arguments beyond kMaxMessageArgs are dropped; the flags go above the count's low byte.
  request.count = static_cast<uint16_t>(count | flags);
  // A display routine set on the job replaces displayMessage for every shown message.
  DisplayRoutine display = job.display != nullptr ? job.display : displayMessage;
  return display(job, request);
}

void newLine(ScanJob& job) {
  consoleWrite("\n", 1);
  // Unlike clearLine and carriageReturn, newLine leaves networkLinePending set.
  if (alertOn(job) && job.networkLinePending != 0) sendControl(job, kNetNewLine);
  if (pageFull(job)) waitKey(job, 0);
}

void clearLine(ScanJob& job) {
  consoleClearLine();
  if (alertOn(job) && job.networkLinePending != 0) {
    sendControl(job, kNetClearLine);
    job.networkLinePending = 0;
  }
}

void carriageReturn(ScanJob& job) {
  consoleWrite("\r", 1);
  if (alertOn(job) && job.networkLinePending != 0) {
    sendControl(job, kNetReturn);
    job.networkLinePending = 0;
  }
}

void waitKey(ScanJob& job, int wantedKey) {
  // In listen mode nobody is at the keyboard: option errors and the usage
  // screen must not hold the listener.
  if (stopRequested(job) || (job.optionFlags & kOptListen) != 0) {
    // A wait that is skipped still starts a fresh page count.
    holdForBreak();
    job.lineCount = 0;
    return;
  }
  // Lines of the prompt itself are not counted, so they cannot start a nested wait.
  inKeyWait = true;
  newLine(job);
  showMessage(job, kMsgPressAnyKey);
  host::KeyWait keyMode;  // no echo for the whole wait
  consoleFlush();  // the prompt shows before the wait, also in a pipe
  bool stopped = false;
  for (;;) {
    if (stopRequested(job)) {
      holdForBreak();
      stopped = true;
      break;
    }
    if (host::keyAvailable()) {
      int key = host::readKey();
      // Any key ends the wait, unless the server's keyWait is on and a specific wantedKey is
      // given; other keys are then ignored.
      if (!job.net.keyWait() || wantedKey == 0 || key == wantedKey) break;
      continue;
    }
    host::sleepMs(kKeyPollMs);
  }
  // Two blank lines follow a plain wait that ended on a key.
  if (!stopped && !job.net.keyWait() && wantedKey == 0) {
    newLine(job);
    newLine(job);
  }
  inKeyWait = false;
  job.lineCount = 0;
}

}  // namespace sv
