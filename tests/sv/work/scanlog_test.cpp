// The per-drive scan log: records written, attributes and stamps between
// runs, and what /LOG and /SHOWLOG show.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <ctime>

#include "sv/work/scanlog.h"
#include "sv/messages/messages.h"
#include "tests/support/fixed_clock.h"
#include "tests/sv/work/work_fixture.h"

namespace {

using worktest::WorkTest;

class ScanLog : public WorkTest {
 protected:
  // The DOS attributes kept in the extended attribute ("0x" and hex).
  unsigned long dosAttributes() {
    // Reading one byte fewer than the buffer keeps the value NUL-terminated. A result of 2 or
    // less, or an absent attribute, counts as no attributes.
    char value[32] = {};
    ssize_t n = getxattr(hostPath("c/scan.log").c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    return n > 2 ? std::strtoul(value + 2, nullptr, 16) : 0;
  }

  std::vector<worktest::Shown> shownRecords() {
    std::vector<worktest::Shown> records;
    for (const auto& s : worktest::shown()) {
      // Only messages 2010 and 2011 are kept, the ones these tests expect from logShow for a
      // record and for a drive without a log.
      if (s.number == 2010 || s.number == 2011) records.push_back(s);
    }
    return records;
  }

  // Uses the same formatDateTime so expected arguments match the shown text exactly.
  static std::string date(time_t t) {
    char text[64];
    sv::formatDateTime(t, text, sizeof text);
    return text;
  }
};

// The single line holds the fixed clock's time, the infected and cleaned counts, two further
// counts, the object and the option flags, with no trailing line end.
TEST_F(ScanLog, FirstRecordHiddenReadOnlyWithoutTrailingNewLine) {
  job().filesInfected = 1;
  job().filesCleaned = 2;
  job().bootSectors = {1, 1};
  job().masterBoots = {1, 0};
  job().optionFlags = sv::kOptLog | sv::kOptSub;
  support::FixedClock clock(1797175924);
  ASSERT_EQ(sv::logWrite(job(), 3, "C:\\*"), 0);
  EXPECT_EQ(read("c/scan.log"),
            "1797175924 1 2 17 1 C:\\* " + std::to_string(sv::kOptLog | sv::kOptSub));
  struct stat st;
  ASSERT_EQ(stat(hostPath("c/scan.log").c_str(), &st), 0);
  // The log ends read-only to the host, hidden in DOSATTRIB, and queryPathInfo reports 3 in the
  // low attribute bits.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(dosAttributes() & 2, 2u);  // hidden
  host::PathInfo info;
  ASSERT_EQ(host::queryPathInfo("C:\\scan.log", &info), host::kOk);
  EXPECT_EQ(info.attributes & 0x07u, 3u);
}

// The second record is joined with a leading "\n", so the file still ends without a line end. The
// 1999 stamp set between runs survives the append, and 0x80000000 is printed as -2147483648.
TEST_F(ScanLog, LaterRecordsAreAppendedAndStampsKept) {
  support::FixedClock clock(1797175924);
  ASSERT_EQ(sv::logWrite(job(), 3, "C:\\*"), 0);
  // Make the first stamps recognisable.
  host::PathInfo info;
  ASSERT_EQ(host::queryPathInfo("C:\\scan.log", &info), host::kOk);
  info.lastWrite = {1999, 12, 31, 23, 58, 0};
  ASSERT_EQ(host::setPathInfo("C:\\scan.log", info), host::kOk);
  job().optionFlags = 0x80000000u;  // written as a signed number
  ASSERT_EQ(sv::logWrite(job(), 3, "C:\\DIR\\*"), 0);
  EXPECT_EQ(read("c/scan.log"),
            "1797175924 0 0 0 0 C:\\* 0\n1797175924 0 0 0 0 C:\\DIR\\* -2147483648");
  ASSERT_EQ(host::queryPathInfo("C:\\scan.log", &info), host::kOk);
  EXPECT_EQ(info.lastWrite.year, 1999);
  EXPECT_EQ(info.lastWrite.minute, 58);
  EXPECT_EQ(info.attributes & 0x07u, 3u);
}

// kOptLog shows only the last record and kOptShowLog shows every one. The object field stops at
// the first space, so "C:\MY DIR\*" shows as "C:\MY".
TEST_F(ScanLog, ShowsTheLastRecordOrEveryRecord) {
  write("c/scan.log",
        "800000000 0 0 0 0 C:\\* 32768\n"
        "900000000 1 0 0 0 C:\\MY DIR\\* 32768\n"
        "1000000000 0 0 0");
  job().optionFlags = sv::kOptLog;
  ASSERT_EQ(sv::logShow(job(), 3), 0);
  auto records = shownRecords();
  ASSERT_EQ(records.size(), 1u);
  // A record of fewer than six fields has no object: shown as "*".
  EXPECT_EQ(records[0].args, (std::vector<std::string>{"*", date(1000000000)}));

  // Cleared so that only the second call's messages are counted.
  worktest::shown().clear();
  job().optionFlags = sv::kOptShowLog;
  ASSERT_EQ(sv::logShow(job(), 3), 0);
  records = shownRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].args, (std::vector<std::string>{"C:\\*", date(800000000)}));
  EXPECT_EQ(records[1].args, (std::vector<std::string>{"C:\\MY", date(900000000)}));
  EXPECT_EQ(records[2].args[0], "*");
  // Shown, the log is hidden and read-only again.
  EXPECT_EQ(dosAttributes() & 2, 2u);
}

// Drive number 3 is shown as "C" in message 2011, and showing does not create the log.
TEST_F(ScanLog, NoLogYet) {
  job().optionFlags = sv::kOptLog;
  ASSERT_EQ(sv::logShow(job(), 3), 0);
  auto records = shownRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].number, 2011);
  EXPECT_EQ(records[0].args, std::vector<std::string>{"C"});
  EXPECT_FALSE(exists("c/scan.log"));
}

// On a write-protected drive logWrite returns 1, writes no file and shows no message.
TEST_F(ScanLog, AWriteProtectedDriveIsSkippedSilently) {
  setDrives("C=" + hostPath("c") + ",ro");
  job().runFlags |= sv::kRunWriteProtected;
  EXPECT_EQ(sv::logWrite(job(), 3, "C:\\*"), 1);
  EXPECT_FALSE(exists("c/scan.log"));
  EXPECT_TRUE(worktest::shownNumbers().empty());
}

}  // namespace
