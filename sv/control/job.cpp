// Job record set-up and cleanup, the job list and the break handlers.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "sv/control/flow.h"
#include "sv/control/job.h"
#include "sv/control/options.h"
#include "sv/core/run_state.h"
#include "sv/data/data.h"
#include "sv/data/tree.h"
#include "sv/messages/console.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/net/net.h"
#include "sv/work/work.h"

namespace sv {
namespace {

constexpr uint16_t kDefaultUsage[] = {kMsgUsage, 0};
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

// The terminate handler takes this and never gives it back: whoever ends the
// process first keeps the other from cleaning up a second time.
std::mutex& endLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void closeTrees(ScanJob& job) {
  if (job.validationTree.open && (job.optionFlags & (kOptAf | kOptCf | kOptRf)) != 0) {
    TreeResult result = closeTree(job.validationTree);
    if (result != kTreeOk) internalError(job, 1, "sv_futil", 1502, result, moduleRevision("sv_futil"));
  }
  if (job.namesTree.open) closeTree(job.namesTree);
  if ((job.optionFlags & kOptClean) != 0 && job.removalLoaded && job.removalTree.open) {
    TreeResult result = closeTree(job.removalTree);
    if (result != kTreeOk) internalError(job, 1, "sv_futil", 1514, result, moduleRevision("sv_futil"));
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

PrepareResult setupJob(ScanJob& job, int stage) {
  switch (stage) {
    case 0:
      std::destroy_at(&job);
      std::construct_at(&job);
      job.optionTable = newOptionTable();
      job.usageMessages = kDefaultUsage;
      job.validationState = -1;
      return kPrepared;
    case 1:
      buildDataPath(job, job.messageFilePath, "veltra.msg");
      buildDataPath(job, job.scanDataPath, "scan.dat");
      buildDataPath(job, job.cleanDataPath, "clean.dat");
      buildDataPath(job, job.namesDataPath, "names.dat");
      return kPrepared;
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
  closeNetwork(job);
  for (char*& object : job.objects) {
    std::free(object);
    object = nullptr;
  }
}

// A termination request (SIGTERM, SIGHUP) always ends the program, even
// before the terminate handler is installed or with /NOBREAK: a service
// manager or a closed terminal must be able to stop a key wait.
void beepHandler(int signal) {
  if (signal == host::kSigTerm) return terminateHandler(signal);
  host::beep(kBeepFrequency, kBeepMs);
}

void terminateHandler(int signal) {
  endLock().lock();  // held until the process ends
  startBreakHandling();
  stopNetworkWaits();
  ScanJob* first = jobAt(0);
  if (first != nullptr) first->breakSignal = signal;
  for (int i = 0; i < jobCount(); ++i) jobCleanup(*jobAt(i));
  consoleFlush();
  std::fflush(stderr);
  host::endProcess(kExitBreakBase + signal);
}

void installBreakHandler(host::SignalHandler handler) {
  host::installSignalHandler(handler);
}

// Ends the run without a break: cleans up every job unless a break is
// already being handled, in which case the handler ends the process.
void endRun() {
  host::blockSignals();
  if (breakInProgress()) holdForBreak();
  endLock().lock();
  for (int i = 0; i < jobCount(); ++i) jobCleanup(*jobAt(i));
  consoleFlush();
}

}  // namespace sv
