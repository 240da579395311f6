// Mount points, one rule for both programs: a walk of a whole drive stays
// on the file system where it started and names each mount it passes over
// once, which is no error; a walk of a directory enters the mounts under it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/scan_scan_expect.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

// A tree holding C:\ARCH\CLEAN.COM, with a tmpfs mounted at C:\ARCH\MNT
// that holds the specimen APP.COM; unmounted before the tree goes.
class MountPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    svscan::plant(tree_, "clean.com", "ARCH/CLEAN.COM");
    tree_.mkdir("ARCH/MNT");
    if (mount("veltra-test", tree_.path("ARCH/MNT").c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    }
    mounted_ = true;
    svscan::plant(tree_, "appender.com", "ARCH/MNT/APP.COM");
  }
  void TearDown() override {
    if (mounted_) umount2(tree_.path("ARCH/MNT").c_str(), MNT_DETACH);
  }

  e2e::DriveTree tree_;
  bool mounted_ = false;
};

const std::string kPassedOver = "C:\\ARCH\\MNT\\ is on another file system; not scanned.\n";

TEST_F(MountPoints, ScanEntersThemUnderADirectoryOnly) {
  using namespace scanscan;
  const std::string clean = ending(" No viruses found.\n", 0);
  const e2e::Case cases[] = {
      scanCase("directory", {"C:\\ARCH", "/SUB"}, 1,
               kStart + hit("C:\\ARCH\\MNT\\APP.COM", "Specimen.Appender [SpApp]") +
                   ending(" Found 1 file containing a virus.\n", 1)),
      scanCase("whole disk", {"C:"}, 0,
               kStart + kPassedOver + "\nDisk C: contains 2 directories and 1 files.\n" + clean),
      scanCase("drive root", {"C:\\", "/SUB"}, 0, kStart + kPassedOver + clean),
  };
  for (const e2e::Case& c : cases) e2e::check(VELTRA_SCAN, c, tree_);
}

TEST_F(MountPoints, SvEntersThemUnderADirectoryOnly) {
  using namespace svscan;
  const e2e::Case cases[] = {
      scanCase("directory", {"C:\\ARCH", "/SUB"}, 13,
               start() + found("C:\\ARCH\\MNT\\APP.COM", "Specimen.Appender") +
                   summary("C:\\ARCH\\*", 2, 2, 1) + elapsed()),
      scanCase("whole drive", {"C:"}, 0,
               start() + lit(kPassedOver) + summary("C:", 1, 1, 0) + elapsed()),
      scanCase("drive root", {"C:\\", "/SUB"}, 0,
               start() + lit(kPassedOver) + summary("C:\\*", 1, 1, 0) + elapsed()),
  };
  for (const e2e::Case& c : cases) e2e::check(VELTRA_SV, c, tree_);
}

}  // namespace
