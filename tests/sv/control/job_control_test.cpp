// The job record's set-up stages, the cleanup handshake with a running
// worker, and the internal error report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "host/host.h"
#include "sv/control/job.h"
#include "sv/messages/console.h"
#include "sv/messages/messages.h"
#include "tests/support/console_sink.h"
#include "tests/support/waits.h"

namespace sv {
namespace {

const std::string kClear = "\r" + std::string(79, ' ') + "\r";

// Console output of body, as a terminal is sent it.
std::string captured(const std::function<void()>& body) {
  setConsoleForm(ConsoleForm::kTerminal);
  return support::consoleOutput([&] {
    body();
    consoleFlush();
  });
}

TEST(SetupJob, StageZeroClearsAndSetsDefaultsStageOneBuildsPaths) {
  auto job = std::make_unique<ScanJob>();
  job->optionFlags = 0xFFFF;
  job->pageLength = 5;
  job->workBufferSize = 1;
  job->filesInfected = 9;
  job->statusWord = 0x4013;
  ASSERT_EQ(setupJob(*job, 0), 0);
  ASSERT_NE(job->optionTable, nullptr);
  EXPECT_EQ(job->usageMessages[0], 400);
  EXPECT_EQ(job->usageMessages[1], 0);
  EXPECT_EQ(job->optionFlags, 0u);
  EXPECT_EQ(job->filesInfected, 0);
  EXPECT_EQ(job->statusWord.load(), 0);
  EXPECT_EQ(job->minimumFileSize, 1u);
  EXPECT_EQ(job->workBufferSize, 16384);
  EXPECT_EQ(job->pageLength, 23u);
  EXPECT_EQ(job->markerLength, 12u);
  EXPECT_EQ(job->scanWindowSize, 2048);
  EXPECT_EQ(job->validationState, -1);
  std::free(job->optionTable);

  std::strcpy(job->programDirectory, "C:\\PROG\\");
  ASSERT_EQ(setupJob(*job, 1), 0);
  EXPECT_STREQ(job->messageFilePath, "C:\\PROG\\veltra.msg");
  EXPECT_STREQ(job->scanDataPath, "C:\\PROG\\scan.dat");
  EXPECT_STREQ(job->cleanDataPath, "C:\\PROG\\clean.dat");
  EXPECT_STREQ(job->namesDataPath, "C:\\PROG\\names.dat");
}

// A cleanup with a worker running asks it to stop through runSemaphore and
// waits for it before it reports the break and closes what the run opened.
TEST(JobCleanup, StopsTheWorkerThenReportsAndCloses) {
  auto job = std::make_unique<ScanJob>();
  job->display = displayMessage;
  job->workerThread = 2;
  job->runSemaphore = 1;
  std::atomic<bool> workerDone{false};
  const pid_t cleaning = support::threadId();
  std::thread worker([&] {
    support::waitUntil([&] { return job->runSemaphore.load() == 0; });
    // The end of its scan comes only while the cleanup sleeps in its wait.
    support::waitUntil([&] { return support::threadSleeping(getpid(), cleaning); });
    workerDone = true;
    job->workerThread = 0;
  });
  job->breakSignal = host::kSigIntr;
  job->reportFile = std::tmpfile();
  job->objects[0] = strdup("C:");
  job->objects[1] = strdup("D:\\ARCHIVE");
  bool doneOnReturn = false;
  std::string out = captured([&] {
    jobCleanup(*job);
    doneOnReturn = workerDone.load();  // before the join, which would wait anyway
  });
  worker.join();
  EXPECT_TRUE(doneOnReturn) << "cleanup returned before the worker ended";
  EXPECT_EQ(out, "\n\nSCAN terminated by user.\n");
  EXPECT_EQ(job->reportFile, nullptr);
  EXPECT_EQ(job->objects[0], nullptr);
  EXPECT_EQ(job->objects[1], nullptr);
  // A second cleanup finds nothing left to close.
  job->breakSignal = 0;
  EXPECT_EQ(captured([&] { jobCleanup(*job); }), "");
}

TEST(InternalError, ReportsCodeModuleLocationStatusAndRevision) {
  auto job = std::make_unique<ScanJob>();
  job->display = displayMessage;
  std::string out = captured([&] {
    internalError(*job, 6, "src/control/sv", 1143, -1, moduleRevision("sv"));
    internalError(*job, 1, "sv_futil", 1502, 3, moduleRevision("nonesuch"));
  });
  const std::string head =
      "Error Report:\n Error code  %\n Please record the following information and contact your "
      "Veltra representative\n";
  std::string first = kClear + head;
  first.replace(first.find('%'), 1, "6");
  std::string second = kClear + head;
  second.replace(second.find('%'), 1, "1");
  EXPECT_EQ(out, first + " Source: sv, Location: 1143, Status -1, Information $Revision: 2.0 $\n" +
                     second + " Source: sv_futil, Location: 1502, Status 3, Information \n");
}

}  // namespace
}  // namespace sv
