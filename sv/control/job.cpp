// Job record set-up and cleanup, the job list, the internal error report and
// the break handlers.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "sv/control/flow.h"
#include "sv/control/job.h"
#include "sv/control/options.h"
#include "sv/data/data.h"
#include "sv/messages/console.h"
#include "sv/messages/messages.h"
#include "sv/net/net.h"
#include "sv/work/work.h"

namespace sv {
namespace {

constexpr uint16_t kDefaultUsage[] = {400, 0};
constexpr int kPollMs = 100;
constexpr int kBeepFrequency = 1000;
constexpr int kBeepMs = 500;

struct JobList {
  std::atomic<ScanJob*> jobs[kMaxJobs] = {};
  std::atomic<int> count{0};
};

JobList& jobList() {
  static JobList list;
  return list;
}

struct ModuleRevision {
  const char* module;
  const char* revision;
};
constexpr ModuleRevision kRevisions[] = {
    {"sv", "$Revision: 2.0 $"},       {"sv_futil", "$Revision: 2.0 $"},
    {"sv_work", "$Revision: 2.0 $"},  {"sv_ui", "$Revision: 2.0 $"},
    {"sv_touch", "$Revision: 2.0 $"},
};

// The terminate handler takes this and never gives it back: whoever ends the
// process first keeps the other from cleaning up a second time.
std::mutex& endLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::atomic<bool> breakHandling{false};
std::atomic<bool> internalErrorShowing{false};
std::atomic<std::thread::id> mainThread{};

void closeTrees(ScanJob& job) {
  if (job.validationTree.open && (job.optionFlags & (kOptAf | kOptCf | kOptRf)) != 0) {
    int result = closeTree(job.validationTree);
    if (result != 0) internalError(job, 1, "sv_futil", 1502, result, moduleRevision("sv_futil"));
  }
  if (job.namesTree.open) closeTree(job.namesTree);
  if ((job.optionFlags & kOptClean) != 0 && job.removalLoaded && job.removalTree.open) {
    int result = closeTree(job.removalTree);
    if (result != 0) internalError(job, 1, "sv_futil", 1514, result, moduleRevision("sv_futil"));
    job.removalLoaded = false;
  }
}

}  // namespace

bool addJob(ScanJob* job) {
  JobList& list = jobList();
  int index = list.count.load();
  if (index >= kMaxJobs) return false;
  list.jobs[index] = job;
  list.count = index + 1;
  return true;
}

int jobCount() {
  return jobList().count.load();
}
ScanJob* jobAt(int index) {
  return index < jobCount() ? jobList().jobs[index].load() : nullptr;
}

void markMainThread() {
  mainThread = std::this_thread::get_id();
}
bool isMainThread() {
  return mainThread.load() == std::this_thread::get_id();
}

bool breakInProgress() {
  return breakHandling.load();
}

void holdForBreak() {
  if (!breakHandling.load() || !isMainThread()) return;
  for (;;) host::sleepMs(kPollMs);
}

int setupJob(ScanJob& job, int stage) {
  switch (stage) {
    case 0:
      std::destroy_at(&job);
      std::construct_at(&job);
      job.optionTable = newOptionTable();
      job.usageMessages = kDefaultUsage;
      job.validationState = -1;
      return 0;
    case 1:
      buildDataPath(job, job.messageFilePath, "veltra.msg");
      buildDataPath(job, job.scanDataPath, "scan.dat");
      buildDataPath(job, job.cleanDataPath, "clean.dat");
      buildDataPath(job, job.namesDataPath, "names.dat");
      return 0;
    default:
      return applyOptionArguments(job, stage);
  }
}

void jobCleanup(ScanJob& job) {
  if (job.workerThread.load() != 0) {
    job.runSemaphore = 0;  // the scan stops before its next file
    while (job.workerThread.load() != 0) host::sleepMs(kPollMs);
  }
  if (job.breakSignal.load() != 0) showTerminated(job, job.breakSignal.load());
  if (job.reportFile != nullptr) {
    std::fclose(job.reportFile);
    job.reportFile = nullptr;
  }
  closeTrees(job);
  if (job.currentFile != nullptr) {
    int result = restoreStamps(job, *job.currentFile);
    if (result != 0) internalError(job, 1, "sv", 116, result, moduleRevision("sv"));
    job.currentFile = nullptr;
  }
  closeConnection(job);
  for (char*& object : job.objects) {
    std::free(object);
    object = nullptr;
  }
}

void internalError(ScanJob& job, int code, const char* module, int location, int status,
                   const char* revision) {
  // A report whose own texts are missing would report itself again.
  if (internalErrorShowing.exchange(true)) return;
  const char* slash = std::strrchr(module, '/');
  const char* backslash = std::strrchr(module, '\\');
  const char* name = std::max({module, slash == nullptr ? module : slash + 1,
                               backslash == nullptr ? module : backslash + 1});
  clearLine(job);
  showMessage(job, 9001);
  newLine(job);
  showMessage(job, 9002, {&code});
  newLine(job);
  showMessage(job, 9003);
  newLine(job);
  showMessage(job, 9004, {name, &location, &status, revision});
  newLine(job);
  internalErrorShowing = false;
}

const char* moduleRevision(const char* module) {
  for (const ModuleRevision& row : kRevisions) {
    if (std::strcmp(row.module, module) == 0) return row.revision;
  }
  return "";
}

void beepHandler(int) {
  host::beep(kBeepFrequency, kBeepMs);
}

void terminateHandler(int signal) {
  endLock().lock();  // held until the process ends
  breakHandling = true;
  ScanJob* first = jobAt(0);
  if (first != nullptr) first->breakSignal = signal;
  for (int i = 0; i < jobCount(); ++i) jobCleanup(*jobAt(i));
  consoleFlush();
  std::fflush(stderr);
  std::_Exit(100 + signal);
}

void installBreakHandler(host::SignalHandler handler) {
  host::installSignalHandler(handler);
}

// Ends the run without a break: cleans up every job unless a break is
// already being handled, in which case the handler ends the process.
void endRun() {
  host::blockSignals();
  if (breakHandling.load()) holdForBreak();
  endLock().lock();
  for (int i = 0; i < jobCount(); ++i) jobCleanup(*jobAt(i));
  consoleFlush();
}

}  // namespace sv
