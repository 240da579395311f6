// Exit codes, the orderly end, fatal errors, internal errors and breaks.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "scan/control/flow.h"
#include "scan/control/limits.h"
#include "scan/control/output.h"
#include "scan/control/state.h"

namespace scan {
namespace {

int exitCode = kExitClean;
int allocationCode = 0;  // the internal error of the current allocation stage, or 0

// A terminate that runs while another one prints (a key read of its pause
// failed, or the pause was answered with quit) only merges its code and
// ends: the closing output is not printed twice.
bool terminating = false;
int terminatingCode = kExitClean;

std::atomic<int> pendingSignal{0};
std::atomic<bool> breaksIgnored{false};

// Rank of each code in the merge: 1 > 3 > 4 > 2 > 0.
constexpr int kRank[] = {0, 4, 1, 3, 2};
static_assert(kRank[kExitVirus] > kRank[kExitUncertified] &&
              kRank[kExitUncertified] > kRank[kExitBreak] &&
              kRank[kExitBreak] > kRank[kExitError] && kRank[kExitError] > kRank[kExitClean]);

[[noreturn]] void endProcess() {
  if (exitCode != kExitClean) ring_bell();
  host::flushFinal();  // a line without its end, as a terminal shows it
  std::fflush(stderr);
  std::exit(exitCode);
}

void closingOutput() {
  std::fputs("\n", stderr);
  page_line();
  std::fputs("\n", stderr);
  page_line();
  std::fputs(kBanner, stderr);
  page_line();
  std::fputs("\n", stderr);
  page_line();
  for (int n = kMsgClosingFirst; n <= kMsgClosingLast; ++n) {
    print("%s", get_message(n));
    page_line();
  }
}

void vsorry(const char* format, va_list args) {
  print("\n\n%s", get_message(kMsgSorry));
  vprint(format, args);
}

void internalHead() {
  print("\n\n%s%s%s", get_message(kMsgSorry), get_message(kMsgInternalError),
        get_message(kMsgErrorCodeIs));
}

void onSignal(int signal) {
  if (signal == host::kSigAbort) return;
  if (breaksIgnored && (signal == host::kSigIntr || signal == host::kSigBreak)) return;
  pendingSignal = signal;
}

}  // namespace

void set_exit_code(int code) {
  if (code < kExitClean || code > kExitBreak) internal_error(kInternalBadExitCode);
  if (kRank[code] > kRank[exitCode]) exitCode = code;
}

int exit_code() {
  return exitCode;
}

void terminate(int code) {
  if (code < kExitClean || code > kExitBreak) internal_error(kInternalBadExitCode);
  if (terminating) {
    set_exit_code(terminatingCode);
    set_exit_code(code);
    endProcess();
  }
  terminating = true;
  terminatingCode = code;
  closingOutput();
  restore_drives();
  set_exit_code(code);
  endProcess();
}

void fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsorry(format, args);
  va_end(args);
  terminate(kExitError);
}

void warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsorry(format, args);
  va_end(args);
}

void internal_error(int code) {
  internalHead();
  print(" %d\n", code);
  terminate(kExitError);
}

void internal_error(int code, long systemCode) {
  internalHead();
  print(get_message(kMsgInternalPair), code, systemCode);
  terminate(kExitError);
}

AllocationStage::AllocationStage(int code) : previous_(allocationCode) {
  allocationCode = code;
}

AllocationStage::~AllocationStage() {
  allocationCode = previous_;
}

void out_of_memory() {
  if (allocationCode != 0) {
    int code = allocationCode;
    allocationCode = 0;  // the message itself may allocate
    internal_error(code);
  }
  fatal("%s", get_message(kMsgNoMemory));
}

void install_break_handler(bool ignoreBreaks) {
  breaksIgnored = ignoreBreaks;
  if (!host::installSignalHandler(onSignal)) internal_error(kInternalBreakHandler);
}

bool break_pending() {
  return pendingSignal != 0;
}

int pending_signal() {
  return pendingSignal;
}

void poll_break() {
  if (pendingSignal == 0 || terminating) return;
  host::blockSignals();
  set_pager(kPagerAfterBreak);
  terminate(kExitBreak);
}

}  // namespace scan
