// Files sv puts back or moves keep their exact mode bits and times: /PLAD
// and /MOVE through the real program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"
#include "tests/support/xattr.h"

namespace {

using namespace svscan;

// Odd seconds and nanoseconds: what a two-second stamp would lose.
const timespec kTimes[2] = {{1200000001, 111111111}, {1300000003, 333333333}};  // access, write

void setStamps(const std::string& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), kTimes, 0), 0);
}

void expectStamps(const std::string& path, mode_t mode, bool access) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 07777, mode) << path;
  EXPECT_EQ(st.st_mtim.tv_sec, kTimes[1].tv_sec) << path;
  EXPECT_EQ(st.st_mtim.tv_nsec, kTimes[1].tv_nsec) << path;
  if (access) {
    EXPECT_EQ(st.st_atim.tv_sec, kTimes[0].tv_sec) << path;
    EXPECT_EQ(st.st_atim.tv_nsec, kTimes[0].tv_nsec) << path;
  }
}

TEST(SvStamps, PladPutsBackEveryModeBitAndTheExactTimes) {
  e2e::DriveTree tree;
  struct File {
    const char* specimen;
    const char* name;
    mode_t mode;
  };
  const File files[] = {{"clean.com", "A.COM", 0464},  // read-only, group may write
                        {"appender.com", "B.COM", 0575},
                        {"clean.com", "C.COM", 0640}};
  for (const File& f : files) {
    plant(tree, f.specimen, f.name);
    setStamps(tree.path(f.name), f.mode);
  }
  e2e::check(VELTRA_SV,
             scanCase("plad", {"C:\\", "/PLAD"}, 13,
                      start() + found("C:\\B.COM", "Specimen.Appender") +
                          summary("C:\\*", 3, 3, 1) + elapsed()),
             tree);
  for (const File& f : files) expectStamps(tree.path(f.name), f.mode, true);
}

TEST(SvStamps, MovedCopyKeepsTheSourceModeAndTimes) {
  const std::map<std::string, std::string> drives = {{"VELTRA_DRIVES", "C={root}/c;D={root}/d"}};
  // Without /PLAD the scan's read may change the access time first.
  for (bool plad : {false, true}) {
    e2e::DriveTree tree;
    plant(tree, "appender.com", "c/F.COM");
    tree.mkdir("d/QUAR");
    setStamps(tree.path("c/F.COM"), 0640);
    std::vector<std::string> args = {"C:\\", "/MOVE", "D:\\QUAR"};
    if (plad) args.push_back("/PLAD");
    e2e::check(VELTRA_SV,
               scanCase("move", args, 13,
                        start() + found("C:\\F.COM", "Specimen.Appender") +
                            summary("C:\\*", 1, 1, 1) + elapsed(),
                        drives),
               tree);
    EXPECT_FALSE(tree.exists("c/F.COM"));
    expectStamps(tree.path("d/QUAR/C_/F.COM"), 0640, plad);
  }
}

// A /PLAD scan of clean files changes nothing: the DOS attribute value comes
// back byte for byte in every form (the read-only bit in it, a trailing NUL,
// upper case, a binary record after the text, a bit of another tool, none
// at all), with the mode and the exact times.
TEST(SvStamps, PladLeavesACleanFileAsItWas) {
  e2e::DriveTree tree;
  struct File {
    const char* name;
    std::string value;  // empty: no attribute
    mode_t mode;
  };
  const File files[] = {{"A.COM", "0x27", 0444},
                        {"B.COM", std::string("0x22\0", 5), 0644},
                        {"C.COM", "0X22", 0640},
                        {"D.COM", std::string("0x20\0\x03\0\x11\x22\xFF", 10), 0644},
                        {"E.COM", "0x1026", 0600},
                        {"F.COM", "", 0644}};
  for (const File& f : files) {
    plant(tree, "clean.com", f.name);
    const std::string path = tree.path(f.name);
    if (!f.value.empty()) {
      ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", f.value.data(), f.value.size(), 0), 0);
    }
    setStamps(path, f.mode);
  }
  e2e::check(VELTRA_SV,
             scanCase("plad", {"C:\\", "/PLAD"}, 0, start() + summary("C:\\*", 6, 6, 0) + elapsed()),
             tree);
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    expectStamps(tree.path(f.name), f.mode, true);
    EXPECT_EQ(support::attributeOf(tree.path(f.name), "user.DOSATTRIB"),
              f.value.empty() ? "<none>" : f.value);
  }
}

}  // namespace
