// Files the scan cannot read or delete are non-critical errors: reported,
// counted in the summary, and the scan goes on.  File permissions do not
// bind the superuser, so the program runs as an ordinary user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

using namespace svscan;

TEST(SvScanErrors, UnreadableFileIsReportedAndCounted) {
  e2e::DriveTree tree;
  plant(tree, "clean.com", "A.COM");
  plant(tree, "appender.com", "B.COM");
  plant(tree, "clean.com", "C.COM");
  chmod(tree.path("B.COM").c_str(), 0);
  checkUnprivileged(scanCase("unreadable", {"C:\\"}, 0,
                             start() + lit("Read access to file C:\\B.COM denied.\n") +
                                 summary("C:\\*", 3, 2, 0, 1) + elapsed()),
                    tree);
}

TEST(SvScanErrors, UndeletableFileIsANonCriticalError) {
  e2e::DriveTree tree;
  plant(tree, "appender.com", "DIR/B.COM");
  chmod(tree.path("DIR").c_str(), 0555);
  checkUnprivileged(
      scanCase("undeletable", {"C:\\DIR", "/DEL"}, 13,
               start() + found("C:\\DIR\\B.COM", "Specimen.Appender") +
                   lit("Access to file denied.\n") + summary("C:\\DIR\\*", 1, 1, 1, 1) + elapsed()),
      tree);
  EXPECT_TRUE(tree.exists("DIR/B.COM"));
}

}  // namespace
