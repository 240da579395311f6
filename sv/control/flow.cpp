// Start-up order of sv, the scan on a worker thread or in listen mode, and
// the exit code.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "sv/control/flow.h"
#include "sv/control/options.h"
#include "sv/data/data.h"
#include "sv/data/lists.h"
#include "sv/data/scandat.h"
#include "sv/messages/console.h"
#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/net/net.h"
#include "sv/work/work.h"

namespace sv {
namespace {

constexpr uint32_t kWorkerId = 2;  // any non-zero id: one worker at most
constexpr int kTerminateWaitMs = 100;

// One run of the scan: options the server sent, the run's preparation, then
// the objects.
void scanRun(ScanJob& job) {
  installBreakHandler(beepHandler);
  bool ready = true;
  if (job.net.newOptions()) {
    if (setupJob(job, 3) != kPrepared) {
      usageScreen(job);
      setExitStatus(job, kExitOptionArguments);
      ready = false;
    }
    job.net.clearNewOptions();
  }
  if (ready && prepareRun(job) != kPrepared) {
    usageScreen(job);
    setExitStatus(job, kExitUsage);
    ready = false;
  }
  if (ready) {
    job.statusWord.store(kStatusRunning);
    job.runFlags &= ~uint32_t{kRunSearchingShown};
    if (scanObjects(job)) closeConnection(job);
  }
  closeScanFiles(job);
  for (char*& object : job.objects) {
    std::free(object);
    object = nullptr;
  }
  job.objectIndex = 0;
  job.statusWord.fetch_and(static_cast<uint16_t>(~kStatusRunning));
  job.workerThread.store(0);
}

// The scan on a thread of its own; the main thread waits for its end (a
// blocking wait, so a short scan does not pay a polling delay).  The worker
// runs with the standard library's default thread stack: the 32000
// bytes sized for the original system are far too little for sanitizer builds
// and deep directory trees here.
void runWorker(ScanJob& job) {
  job.workerThread = kWorkerId;
  std::thread worker([&job] {
    scanRun(job);
    job.workerThread = 0;
  });
  worker.join();
  job.workerThread = 0;
}

// The server's terminate command ends the program as a Ctrl-Break would:
// the break is raised with the terminate handler in place, also in listen
// mode (where a break only beeps once a scan has run) and with /NOBREAK.
// The handler ends the process; this thread waits for it.
void endIfTerminated(ScanJob& job) {
  if (!job.net.has(kNetTerminate)) return;
  installBreakHandler(terminateHandler);
  host::raiseSignal(host::kSigBreak);
  for (;;) host::sleepMs(kTerminateWaitMs);
}

void runScans(ScanJob& job) {
  int listened = listenForServer(job);
  endIfTerminated(job);
  if (listened == 0) {
    while (listened == 0) {
      scanRun(job);
      endIfTerminated(job);
      listened = listenForServer(job);
      endIfTerminated(job);
    }
    return;
  }
  if (listened >= 2) internalError(job, 11, "sv", 1294, listened, moduleRevision("sv"));
  runWorker(job);
  endIfTerminated(job);
}

void writeConsoleText(const char* text) {
  consoleWrite(text, std::strlen(text));
  consoleFlush();
}

void showUsage(ScanJob& job, ExitStatus status) {
  usageScreen(job);
  setExitStatus(job, status);
}

// Steps from the arguments to the scan; each failure sets the status.
void runJob(ScanJob& job, int argc, char** argv) {
  if (argc <= 1) return showUsage(job, kExitUsage);
  job.workBuffer = static_cast<uint8_t*>(arenaAlloc(job.workBufferSize + kGuardBytes, nullptr));
  if (job.workBuffer == nullptr) return setExitStatus(job, kExitNoMemory);
  if (parseArguments(job, argc, argv) != 0) job.optionFlags |= kOptHelp;
  if ((job.optionFlags & kOptHelp) != 0) return showUsage(job, kExitUsage);
  if (setupJob(job, 2) != kPrepared) return showUsage(job, kExitOptionArguments);
  clearLine(job);
  showMessage(job, kMsgSelfCheck);
  if (!programFileIntact(job)) {
    clearLine(job);
    showError(job, kExitSelfCheck);
    return setExitStatus(job, kExitSelfCheck);
  }
  clearLine(job);
  clearLine(job);
  showMessage(job, kMsgLoadingData);
  ExitStatus loaded = loadDataFiles(job);
  if (loaded != kExitClean) {
    setExitStatus(job, loaded);
    return showError(job, loaded);
  }
  clearLine(job);
  if ((job.optionFlags2 & kOpt2VirList) != 0) listVirusNames(job);
  if ((job.optionFlags2 & kOpt2NoBreak) == 0) installBreakHandler(terminateHandler);
  runScans(job);
}

// "--version" anywhere on the command line (case does not matter, like
// every option): the banner on standard output and exit 0, nothing else.
bool versionRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcasecmp(argv[i], "--version") == 0) return true;
  }
  return false;
}

}  // namespace

int runProgram(int argc, char** argv) {
  host::openStandardStreams();
  if (versionRequested(argc, argv)) {
    std::printf("%s\n", kBanner);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "%s\n", kBanner);
  std::fflush(stderr);
  markMainThread();
  installBreakHandler(beepHandler);
  void* memory = arenaAlloc(sizeof(ScanJob), nullptr);
  if (memory == nullptr) return kExitNoMemory;
  ScanJob& job = *new (memory) ScanJob();
  addJob(&job);
  job.workerThread = 0;
  setupJob(job, 0);
  if (argc > 0 && locateProgram(job, argv[0]) == 0) argv[0] = job.programPath;
  setupJob(job, 1);
  loadMessageFile(job);
  job.display = displayMessage;
  setNetHooks({parseRemoteOptions, writeConsoleText});
  int added = listAdd(job.ownFilesList, job.programPath);
  if (added != 0) internalError(job, 6, "sv", 1143, added, moduleRevision("sv"));
  job.runSemaphore = 0;
  runJob(job, argc, argv);
  int code = exitStatus(job);
  endRun();
  return code;
}

}  // namespace sv
