// A scan leaves the access times of what it reads as they were, in both
// programs, on a file system that would change them: relatime changes an
// access time that is not after the modification time, so every entry gets
// an old one of each first.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/scan_scan_expect.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

const std::vector<std::string> kEntries = {"GAMES", "GAMES/APP.COM", "GAMES/CLEAN.COM"};

void makeOld(const e2e::DriveTree& tree, const std::string& relative) {
  const timespec old = {std::time(nullptr) - 3 * 86400, 0};
  const timespec times[2] = {old, old};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.path(relative).c_str(), times, 0), 0) << relative;
}

timespec accessTime(const e2e::DriveTree& tree, const std::string& relative) {
  struct stat st {};
  EXPECT_EQ(stat(tree.path(relative).c_str(), &st), 0) << relative;
  return st.st_atim;
}

bool same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether reading a file here changes its access time at all.
bool readingChangesAccessTime(const e2e::DriveTree& tree) {
  tree.write("PROBE", "probe");
  makeOld(tree, "PROBE");
  timespec before = accessTime(tree, "PROBE");
  (void)tree.read("PROBE");
  return !same(before, accessTime(tree, "PROBE"));
}

TEST(AccessTimes, AScanLeavesThemAsTheyWere) {
  e2e::DriveTree tree;
  if (!readingChangesAccessTime(tree)) {
    GTEST_SKIP() << "reading does not change access times on this file system";
  }
  svscan::plant(tree, "appender.com", "GAMES/APP.COM");
  svscan::plant(tree, "clean.com", "GAMES/CLEAN.COM");
  e2e::Case scan = scanscan::scanCase("scan", {"C:\\GAMES", "/SUB"}, 1, e2e::kAny);
  e2e::Case sv = svscan::scanCase("sv", {"C:\\GAMES", "/SUB"}, 13, "[\\s\\S]*");
  for (const auto& [program, c] : {std::pair{VELTRA_SCAN, scan}, std::pair{VELTRA_SV, sv}}) {
    SCOPED_TRACE(c.name);
    for (const std::string& entry : kEntries) makeOld(tree, entry);
    std::vector<timespec> before;
    for (const std::string& entry : kEntries) before.push_back(accessTime(tree, entry));
    e2e::check(program, c, tree);
    for (size_t i = 0; i < kEntries.size(); ++i) {
      EXPECT_TRUE(same(before[i], accessTime(tree, kEntries[i]))) << kEntries[i];
    }
  }
}

}  // namespace
