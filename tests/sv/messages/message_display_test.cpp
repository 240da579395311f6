// The display routine: marks, conversions, report classes, failed report
// writes, paging, and the output routines built on it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "sv/data/tree.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/waits.h"
#include "tests/sv/messages/fixture.h"

namespace sv {
namespace {

using testing::captured;
using testing::MessageFile;
using testing::outputJob;
using testing::TempDrive;

// A carriage return, 79 blanks and a carriage return. Messages that clear the line before they
// show, in terminal form, begin with this, so it prefixes many expected outputs below.
const std::string kClear = "\r" + std::string(79, ' ') + "\r";

// One call of the display routine: the message number, the argument words as a request carries
// them (pointers to strings or to numbers), and the terminal text it should produce.
struct FormatCase {
  uint16_t number;
  std::vector<const void*> arguments;
  const char* expected;
};

// Each case builds a MessageRequest by hand and calls displayMessage directly. Number conversions
// read their values through the pointers, so the locals below must live until the loop ends. None
// of these expected texts starts with kClear.
TEST(DisplayMessage, MarksAndConversions) {
  int32_t major = 4, minor = 7, count = 42, negative = -3;
  float seconds = 1.5f;
  char letter = 'C';
  const FormatCase cases[] = {
      {1001, {"C:\\X.EXE", "Cascade"}, "C:\\X.EXE\n\t Found the Cascade virus"},
      {1021, {"C:\\X.EXE"}, "C:\\X.EXE ok!"},
      {1029, {&major, &minor, "today"}, "Virus data file  V4.07 created today"},
      {1030, {"a", "b", "today"}, "Validation file created: today"},  // takes argument 3
      {1008, {&count}, "\tAnalyzed: ..............      42"},
      {1012, {&negative}, "Master Boot Record(s):..........      -3"},
      {1002, {&seconds}, "Time: 1.50 sec."},
      {1035, {&count, &letter}, " 42C"},
      {2011, {&letter}, "Object C: No date information available!"},
      {1032, {"Jerusalem"}, "Jerusalem                             "},
      // Absent arguments: too few, or a null word, show "*".
      {1001, {"C:\\X.EXE"}, "C:\\X.EXE\n\t Found the * virus"},
      {1001, {nullptr, "Cascade"}, "*\n\t Found the Cascade virus"},
      {1021, {}, "* ok!"},
      {1023, {"unused"}, "Loading data files."},
  };
  // One job serves all cases. Each captured() call sets terminal form and flushes, so no output
  // carries over into the next case.
  auto job = outputJob();
  for (const FormatCase& c : cases) {
    std::string out = captured([&] {
      MessageRequest request;
      request.number = c.number;
      // The count is the vector size. So 1001 with one argument and 1021 with none show "*" for
      // the missing words, and the extra argument given to 1023 is ignored.
      request.count = static_cast<uint16_t>(c.arguments.size());
      std::copy(c.arguments.begin(), c.arguments.end(), request.arguments);
      // A positive return means the text was shown. A missing text returns -1, as
      // LineControlsAndMissingText shows.
      EXPECT_GT(displayMessage(*job, request), 0);
    });
    EXPECT_EQ(out, c.expected) << c.number;
  }
}

TEST(DisplayMessage, TranslationCanReorderArguments) {
  TempDrive drive;
  // add() scrambles each text as the loader expects. The "^n%s^" marks pick argument n, so the
  // translated text shows argument 2 before argument 1.
  drive.write("VELTRA.MSG", MessageFile().add(1001, "Virus ^2%s^ in Datei ^1%s^").bytes());
  auto job = outputJob();
  char path[] = "C:\\VELTRA.MSG";
  job->messageFilePath = path;
  // Resetting before the load starts from the built-in texts. Resetting again right after the
  // capture brings them back for later tests, before any expectation is checked.
  resetMessageTexts();
  ASSERT_EQ(loadMessageFile(*job), 0);
  std::string out = captured([&] { showMessage(*job, 1001, {"C:\\X.EXE", "Cascade"}); });
  resetMessageTexts();
  EXPECT_EQ(out, "Virus Cascade in Datei C:\\X.EXE");
}

// Numbers 10 and 13 show a bare new line and a bare carriage return, with no clearing. 1025 has no
// text: the call returns -1 and shows an error report that carries 1025 as its status.
TEST(DisplayMessage, LineControlsAndMissingText) {
  auto job = outputJob();
  EXPECT_EQ(captured([&] {
              showMessage(*job, 10);
              showMessage(*job, 13);
            }),
            "\n\r");
  std::string out = captured([&] { EXPECT_EQ(showMessage(*job, 1025), -1); });
  EXPECT_EQ(out, kClear +
                     "Error Report:\n Error code  7\n Please record the following information "
                     "and contact your Veltra representative\n Source: sv_ui, Location: 327, "
                     "Status 1025, Information $Revision: 2.0 $\n");
}

// A report file in a temporary file; its text after the run.
struct ReportCase {
  const char* name;
  uint32_t flags;
  uint16_t number;
  uint16_t extra;  // request flags
  const char* report;
};

TEST(ReportFile, ClassesDecideWhatIsCopied) {
  const ReportCase cases[] = {
      {"result line", 0, 1033, 0, "Virus has been removed.\n"},
      {"progress line", 0, 2001, 0, ""},
      {"always-report bit", 0, 2001, kAlwaysReport, "Scanning file * \n"},
      {"error count", 0, 1040, 0, "Non-critical Error(s):            *\n"},
      {"summary header", 0, 4003, 0, "\nSummary report on *\n\n"},
      {"error without RPTERR", kOptRptCor | kOptRptMod, 9007, 0, ""},
      {"error with RPTERR", kOptRptErr, 9007, 0, "File not found.\n"},
      {"always-report error without RPTERR", 0, 9007, kAlwaysReport, ""},
      {"modified without RPTMOD", kOptRptErr, 1022, 0, ""},
      {"modified with RPTMOD", kOptRptMod, 1022, 0, "* has been modified!\n"},
      {"restored with RPTMOD", kOptRptMod, 1039, 0, "The file was restored successfully.\n"},
      {"damaged validation with RPTMOD and RPTERR", kOptRptMod | kOptRptErr, 9303, 0,
       "*\n\tDamaged validation code, Validation operation not performed.\n"},
      {"corrupted without RPTCOR", kOptRptMod, 1024, 0, ""},
      {"corrupted with RPTCOR", kOptRptCor, 1024, 0, "File * may not be executable!\n"},
  };
  for (const ReportCase& c : cases) {
    auto job = outputJob();
    job->optionFlags = c.flags;
    job->reportFile = std::tmpfile();
    ASSERT_NE(job->reportFile, nullptr);
    captured([&] { showMessage(*job, c.number, {}, c.extra); });
    // Rewind so the read sees what the display wrote. fread leaves one byte of the buffer for the
    // zero, and the string is built from the count read.
    std::rewind(job->reportFile);
    char text[512] = {};
    size_t got = std::fread(text, 1, sizeof(text) - 1, job->reportFile);
    std::fclose(job->reportFile);
    EXPECT_EQ(std::string(text, got), c.report) << c.name;
  }
}

// /dev/full opens, but every write to it fails. The first call still shows its text, then the
// report write fails: the call returns 0, closes the report and shows 9301 after a clear. The
// second call finds no report and shows the text alone.
TEST(ReportFile, FailedWriteClosesTheReportAndShows9301Once) {
  auto job = outputJob();
  job->reportFile = std::fopen("/dev/full", "w");
  ASSERT_NE(job->reportFile, nullptr);
  std::string out = captured([&] {
    EXPECT_EQ(showMessage(*job, 1033), 0);
    EXPECT_GT(showMessage(*job, 1033), 0);
  });
  EXPECT_EQ(job->reportFile, nullptr);
  EXPECT_EQ(out, "Virus has been removed." + kClear +
                     "Error writing to report file.\nVirus has been removed.");
}

// TZ=UTC and the fixed clock pin the local time, so the header shows the same date string that
// FormatDateTime checks. The header is three new lines, the banner line, the date, then three new
// lines.
TEST(ReportFile, HeaderHoldsBannerAndDate) {
  setenv("TZ", "UTC", 1);
  tzset();
  support::FixedClock clock(1797175924);
  auto job = outputJob();
  job->reportFile = std::tmpfile();
  writeReportHeader(*job);
  std::rewind(job->reportFile);
  char text[256] = {};
  size_t got = std::fread(text, 1, sizeof(text) - 1, job->reportFile);
  std::fclose(job->reportFile);
  EXPECT_EQ(std::string(text, got), "\n\n\nVeltra SV version 2.00\nSun Dec 13 15:32:04 2026\n\n\n");
}

// A path, the length of the message text it goes into, and the expected shortened form.
struct ShortenCase {
  std::string path;
  size_t textLength;
  std::string expected;
};

// A path stays whole while its length plus the text length is at most 74. Otherwise the result is
// the head ("C:\", the "\\SERVER\SHARE\" prefix, or the first character when there is no
// backslash), then "...", then the last 72 - textLength characters. Example: 100 + 20 > 74, so the
// tail is 52 characters, deep.substr(48).
TEST(ShortenPath, KeepsHeadAndTail) {
  std::string deep = "C:\\" + std::string(95, 'D') + ".E";  // 100 characters
  std::string unc = "\\\\SERVER\\SHARE\\" + std::string(80, 'u');
  const ShortenCase cases[] = {
      {deep, 20, "C:\\..." + deep.substr(100 - 52)},  // message 2001's text is 20 long
      {deep.substr(0, 54), 20, deep.substr(0, 54)},   // 74 in all: unchanged
      {deep.substr(0, 55), 20, "C:\\..." + deep.substr(3, 52)},
      {unc, 10, "\\\\SERVER\\SHARE\\..." + unc.substr(unc.size() - 62)},
      {std::string(90, 'n'), 0, "n..." + std::string(72, 'n')},  // no backslash
      {deep, 80, "C:\\..."},  // a text longer than the limit keeps no tail
  };
  for (const ShortenCase& c : cases) {
    char out[kPathBuffer];
    shortenPath(c.path.c_str(), c.textLength, out, sizeof(out));
    EXPECT_EQ(out, c.expected) << c.path << " after " << c.textLength;
  }
  // An 8-byte buffer cuts the result to 7 characters and the closing zero.
  char small[8];
  shortenPath(deep.c_str(), 20, small, sizeof(small));
  EXPECT_STREQ(small, "C:\\...D");
}

TEST(FormatDateTime, ThreeLetterNamesAndPaddedDay) {
  setenv("TZ", "UTC", 1);
  tzset();
  char out[64];
  formatDateTime(1797175924, out, sizeof(out));  // 2026-12-13 15:32:04 UTC
  EXPECT_STREQ(out, "Sun Dec 13 15:32:04 2026");
  // This time falls on a single-digit day, which is padded with a blank to two columns.
  formatDateTime(1772668800 + 3 * 86400 + 7 * 3600 + 5, out, sizeof(out));
  EXPECT_STREQ(out, "Sun Mar  8 07:00:05 2026");
}

// Examined and infected areas are counted apart: sixteen examined areas
// are sixteen, not one infected.
TEST(OutputRoutines, AreaCountsStayApart) {
  auto job = outputJob();
  char object[] = "A:";
  job->objects[0] = object;
  // The pair is examined, then infected: sixteen examined and none infected must print as 16 and
  // 0.
  job->bootSectors = {16, 0};
  std::string out = captured([&] { showObjectSummary(*job); });
  EXPECT_NE(out.find("Boot Sector(s):.................      16\n"
                     "\tPossibly Infected:......       0\n"),
            std::string::npos)
      << out;
}

// The Modified line comes with kOptAv and the Cleaned line with kOptClean. After printing, every
// counter it showed is set back to zero, so the sum below is zero.
TEST(OutputRoutines, ObjectSummaryShowsAndResetsCounters) {
  auto job = outputJob();
  char object[] = "C:";
  job->objects[0] = object;
  job->optionFlags = kOptClean | kOptAv;
  job->filesAnalysed = 12;
  job->filesScanned = 10;
  job->filesInfected = 2;
  job->filesCleaned = 1;
  job->filesModified = 3;
  job->masterBoots = {1, 1};  // one examined, one infected
  job->nonCriticalErrors = 4;
  std::string out = captured([&] { showObjectSummary(*job); });
  EXPECT_EQ(out, kClear +
                     "\nSummary report on C:\n\nFile(s)\n"
                     "\tAnalyzed: ..............      12\n"
                     "\tScanned: ...............      10\n"
                     "\tPossibly Infected: .....       2\n"
                     "\tModified: ..............       3\n"
                     "\tCleaned: ...............       1\n"
                     "Master Boot Record(s):..........       1\n"
                     "\tPossibly Infected:......       1\n"
                     "Non-critical Error(s):                 4\n\n");
  EXPECT_EQ(job->filesAnalysed + job->filesScanned + job->filesInfected + job->filesCleaned +
                job->filesModified + job->masterBoots.examined + job->masterBoots.infected +
                job->nonCriticalErrors,
            0);
  // Without validation, removal and system areas those lines are left out.
  job->optionFlags = 0;
  EXPECT_EQ(captured([&] { showObjectSummary(*job); }),
            kClear +
                "\nSummary report on C:\n\nFile(s)\n"
                "\tAnalyzed: ..............       0\n"
                "\tScanned: ...............       0\n"
                "\tPossibly Infected: .....       0\n\n");
}

// Progress lines shorten the path against their own text. The restore text is one character
// longer, so its tail is one shorter: substr(49) instead of substr(48). These lines end without a
// new line, so the next clear overwrites them.
TEST(OutputRoutines, ProgressAndValidationLinesShortenPaths) {
  auto job = outputJob();
  FileRecord file;
  std::string deep = "C:\\" + std::string(95, 'D') + ".E";
  std::snprintf(file.path, sizeof(file.path), "%s", deep.c_str());
  EXPECT_EQ(captured([&] { showProgress(*job, &file); }),
            kClear + "Scanning file C:\\..." + deep.substr(48) + " ");
  job->runFlags = kRunRestoreMode;
  EXPECT_EQ(captured([&] { showProgress(*job, &file); }),
            kClear + "Restoring file C:\\..." + deep.substr(49) + " ");
  EXPECT_EQ(captured([&] { showProgress(*job, nullptr); }), kClear + "Searching ...");
  FileRecord area;
  // With kAreaMasterBoot the path field is read as a disk number, not as a file path.
  std::snprintf(area.path, sizeof(area.path), "%s", "1");
  area.attributes = kAreaMasterBoot;
  EXPECT_EQ(captured([&] { showProgress(*job, &area); }), kClear + "Master boot record of disk 1");
  EXPECT_EQ(captured([&] { showValidationState(*job, "C:\\X.EXE", 0); }),
            kClear + "C:\\X.EXE ok!\n");
  EXPECT_EQ(captured([&] { showValidationState(*job, "C:\\X.EXE", 1); }),
            kClear + "C:\\X.EXE has been modified!\n");
  // Path errors show the whole path unshortened and add one to nonCriticalErrors. Drive number 4
  // is shown as D:.
  EXPECT_EQ(captured([&] { showPathError(*job, 9300, file); }),
            kClear + "Read access to file " + deep + " denied.\n");
  EXPECT_EQ(job->nonCriticalErrors, 1);
  EXPECT_EQ(captured([&] { showDriveError(*job, 4, 9116); }), kClear + "Cannot access disk D:\n\n");
  EXPECT_EQ(captured([&] { showError(*job, kExitDataMissing); }),
            kClear + "Virus data file SCAN.DAT not found.\n");
}

// names.dat entries: 2 bytes, then the name (its end may lack the zero).
class VirusNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openTree(job->namesTree, "C:\\NAMES.DAT", kTreeCreate), 0);
    // The first name ends in a zero and the second does not. So the name reader must stop at the
    // stored length.
    store(7, std::string("\0\0Cascade\0", 10));
    store(3, std::string("\0\0Jerusalem", 11));
  }
  void TearDown() override { closeTree(job->namesTree); }
  void store(uint32_t key, const std::string& data) {
    ASSERT_EQ(treeStore(job->namesTree, key, reinterpret_cast<const uint8_t*>(data.data()),
                        static_cast<uint16_t>(data.size()), kTreeStore),
              0);
  }

  // drive is declared before job, so C: is mapped before SetUp opens NAMES.DAT. It is unmapped
  // only after TearDown has closed the tree.
  TempDrive drive;
  std::unique_ptr<ScanJob> job = outputJob();
};

TEST_F(VirusNames, FoundInFileSystemAreaAndMemory) {
  FileRecord file;
  std::snprintf(file.path, sizeof(file.path), "%s", "C:\\X.COM");
  file.size = 100;
  // Key 7 names the virus. After a find, exitStatus is 13. With 0x8003, key 3 is looked up and "
  // or variant" is added. An area record names the boot sector, and a null file means memory.
  EXPECT_EQ(captured([&] { showVirusFound(*job, &file, 7); }),
            kClear + "C:\\X.COM\n\t Found the Cascade virus\n");
  EXPECT_EQ(exitStatus(*job), 13);
  EXPECT_EQ(captured([&] { showVirusFound(*job, &file, 0x8003); }),
            kClear + "C:\\X.COM\n\t Found the Jerusalem virus or variant\n");
  FileRecord area;
  std::snprintf(area.path, sizeof(area.path), "%s", "C:");
  area.attributes = kAreaLogicalBoot;
  EXPECT_EQ(captured([&] { showVirusFound(*job, &area, 7); }),
            kClear + "Boot sector of the logical disk C:\n\t Found the Cascade virus\n");
  EXPECT_EQ(captured([&] { showVirusFound(*job, nullptr, 3); }),
            kClear +
                "Traces of Jerusalem virus found in memory!\nThis may be an active virus, "
                "or an image left by a previous operation\n");
}

TEST_F(VirusNames, ListInFileOrder) {
  // Each name is padded to 38 columns (7 + 31 and 9 + 29), the same width as message 1032 in the
  // first test.
  EXPECT_EQ(captured([&] { listVirusNames(*job); }), "\n" + std::string("Cascade") +
                                                         std::string(31, ' ') + "\nJerusalem" +
                                                         std::string(29, ' ') + "\n\n");
}

// stdin replaced by a pipe for the keys of one test.
class PipedKeys {
 public:
  // Saves stdin with dup, puts the pipe's read end on descriptor 0, and writes the keys. Closing
  // the writer makes reads meet end of input once the keys are used up. The destructor closes the
  // writer, then restores the saved stdin.
  explicit PipedKeys(const std::string& keys, bool close = true) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    saved_ = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    EXPECT_EQ(write(ends[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    writer_ = ends[1];
    // With close false the writer stays open, so a read with no keys waiting blocks.
    if (close) closeWriter();
  }
  ~PipedKeys() {
    closeWriter();
    dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  void closeWriter() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

 private:
  int saved_ = -1;
  int writer_ = -1;
};

// With pageLength 3, every third line is followed by the prompt, which reads one key. "a" and "b"
// answer the first two prompts, and the third meets end of input. The new lines inside message
// 1017 count as lines, so the prompt can fall in the middle of its text.
TEST(Paging, StopsAtEveryFullPage) {
  PipedKeys keys("ab");
  auto job = outputJob();
  job->optionFlags = kOptPause;
  job->pageLength = 3;
  std::string out = captured([&] {
    for (int i = 1; i <= 4; ++i) {
      showMessage(*job, 1023);
      newLine(*job);
    }
    showMessage(*job, 1017);  // its own new lines count too
  });
  const std::string prompt = "\nPlease press any key to continue...\n\n";
  const std::string line = "Loading data files.\n";
  EXPECT_EQ(out, line + line + line + prompt + line +
                     "Turn off your PC, insert a system-bootable diskette into the\n"
                     "A: drive, and turn the power back on before re-running SCAN.\n" +
                     prompt +
                     "\nIf you still receive this message then your system-bootable\n"
                     "diskette is infected and must be replaced with a virus-free\n" +
                     prompt + "system-bootable diskette before continuing.");
}

TEST(Paging, EndOfInputAndBreakEndTheWait) {
  auto job = outputJob();
  {
    // An empty, closed pipe: waitKey returns at once and prints the prompt with its two trailing
    // new lines.
    PipedKeys keys("");  // at the end of input a key read answers at once
    EXPECT_EQ(captured([&] { waitKey(*job, 0); }), "\nPlease press any key to continue...\n\n");
  }
  PipedKeys keys("", false);  // no key ever comes
  // The id is taken on the test thread before the breaker starts. threadSleeping then watches the
  // thread that will block inside waitKey.
  const pid_t waiting = support::threadId();
  std::thread breaker([&] {  // a break while the key is awaited
    support::waitUntil([&] { return support::threadSleeping(getpid(), waiting); });
    job->breakSignal = host::kSigIntr;
  });
  // The break ends the wait without the trailing new lines, and the line count starts again from
  // zero.
  EXPECT_EQ(captured([&] { waitKey(*job, 0); }), "\nPlease press any key to continue...");
  breaker.join();
  EXPECT_EQ(job->lineCount, 0u);
}

}  // namespace
}  // namespace sv
