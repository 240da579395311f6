// The scan log through the real program: the first /LOG scan, the second,
// and /SHOWLOG.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

using namespace svscan;

std::string record(const std::string& flags) {
  return lit(std::to_string(kClock) + " 0 0 0 0 C:\\* ") + flags;
}

TEST(SvScanLog, FirstSecondAndShowLog) {
  e2e::DriveTree tree;
  plant(tree, "clean.com", "A.COM");
  const std::string log = std::to_string(1 << 15);   // /LOG
  const std::string show = std::to_string(1 << 24);  // /SHOWLOG

  // First scan: no date yet; the log is created with one record.
  e2e::check(VELTRA_SV,
             scanCase("first", {"C:\\", "/LOG"}, 0,
                      start() + lit("Object C: No date information available!\n") +
                          summary("C:\\*", 1, 1, 0) + elapsed()),
             tree);
  std::string first = tree.read("scan.log");
  EXPECT_TRUE(e2e::matches("re:" + record(log), first)) << first;
  struct stat st;
  ASSERT_EQ(stat(tree.path("scan.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only";
  char value[16] = {};
  ASSERT_GT(getxattr(tree.path("scan.log").c_str(), "user.DOSATTRIB", value, sizeof value - 1), 2);
  EXPECT_EQ(std::strtoul(value + 2, nullptr, 16) & 2, 2u) << "hidden";

  // Second scan: the first scan's date; a second record after a new line.
  const std::string dateShown = lit("Object C:\\* scanned: ") + DATE + "\n";
  e2e::check(VELTRA_SV,
             scanCase("second", {"C:\\", "/LOG"}, 0,
                      start() + dateShown + summary("C:\\*", 2, 1, 0) + elapsed()),
             tree);
  std::string second = tree.read("scan.log");
  EXPECT_EQ(second.substr(0, first.size() + 1), first + "\n");
  EXPECT_TRUE(e2e::matches("re:" + record(log) + "\n" + record(log), second)) << second;

  // /SHOWLOG: every record, then one more is written.
  e2e::check(VELTRA_SV,
             scanCase("showlog", {"C:\\", "/SHOWLOG"}, 0,
                      start() + dateShown + dateShown + summary("C:\\*", 2, 1, 0) + elapsed()),
             tree);
  EXPECT_TRUE(e2e::matches("re:" + record(log) + "\n" + record(log) + "\n" + record(show),
                           tree.read("scan.log")));
}

}  // namespace
