// Attributes (write bits and user.DOSATTRIB) and time stamps.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "host/internal.h"
#include "tests/host/tree.h"

namespace {

using hosttest::MappedTree;

class Info : public MappedTree {
 protected:
  bool xattrsWork() {
    tree.write("probe");
    return setxattr(tree.path("probe").c_str(), "user.probe", "1", 1, 0) == 0;
  }
  std::string xattr(const std::string& relative) {
    char value[64];
    ssize_t n = getxattr(tree.path(relative).c_str(), "user.DOSATTRIB", value, sizeof value);
    return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
  }
  mode_t mode(const std::string& relative) {
    struct stat st;
    EXPECT_EQ(stat(tree.path(relative).c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  uint32_t attributes(const char* dosPath) {
    host::PathInfo info;
    EXPECT_EQ(host::queryPathInfo(dosPath, &info), host::kOk) << dosPath;
    return info.attributes;
  }
  int setAttributes(const char* dosPath, uint32_t value) {
    host::PathInfo info;  // zero stamps: left as they are
    info.attributes = value;
    return host::setPathInfo(dosPath, info);
  }
};

TEST_F(Info, ReadOnlyIsTheWriteBits) {
  tree.write("F.TXT");
  map("C={root}");
  ASSERT_EQ(chmod(tree.path("F.TXT").c_str(), 0666), 0);
  ASSERT_EQ(setAttributes("C:\\f.txt", host::kAttrReadOnly), host::kOk);
  EXPECT_EQ(mode("F.TXT"), 0444u);
  EXPECT_EQ(attributes("C:\\F.TXT"), host::kAttrReadOnly);
  ASSERT_EQ(setAttributes("C:\\F.TXT", 0), host::kOk);
  EXPECT_EQ(mode("F.TXT"), 0644u);  // the owner gets write permission back
  EXPECT_EQ(attributes("C:\\F.TXT"), 0u);
  // A file whose owner may not write reads as read-only.
  ASSERT_EQ(chmod(tree.path("F.TXT").c_str(), 0464), 0);
  EXPECT_EQ(attributes("C:\\F.TXT"), host::kAttrReadOnly);
}

TEST_F(Info, HiddenSystemArchiveRoundTripThroughTheExtendedAttribute) {
  if (!xattrsWork()) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  tree.write("F.TXT");
  tree.mkdir("DIR");
  map("C={root}");
  ASSERT_EQ(setAttributes("C:\\F.TXT", 3), host::kOk);
  EXPECT_EQ(attributes("C:\\F.TXT"), 3u);
  EXPECT_EQ(xattr("F.TXT"), "0x2");
  ASSERT_EQ(setAttributes("C:\\F.TXT", host::kAttrArchive | host::kAttrSystem), host::kOk);
  EXPECT_EQ(attributes("C:\\F.TXT"), 0x24u);
  EXPECT_EQ(xattr("F.TXT"), "0x24");
  ASSERT_EQ(setAttributes("C:\\F.TXT", 0), host::kOk);
  EXPECT_EQ(xattr("F.TXT"), "(none)");
  // Written by another tool (with a terminator, with bits of its own):
  // read, and its own bits kept on a change.
  ASSERT_EQ(setxattr(tree.path("F.TXT").c_str(), "user.DOSATTRIB", "0xa2", 5, 0), 0);
  EXPECT_EQ(attributes("C:\\F.TXT"), 0x22u);
  ASSERT_EQ(setAttributes("C:\\F.TXT", host::kAttrSystem), host::kOk);
  EXPECT_EQ(xattr("F.TXT"), "0x84");
  ASSERT_EQ(setxattr(tree.path("F.TXT").c_str(), "user.DOSATTRIB", "\x03\x00junk", 6, 0), 0);
  EXPECT_EQ(attributes("C:\\F.TXT"), 0u);
  // Directories keep their permissions and report the directory bit.
  ASSERT_EQ(setAttributes("C:\\DIR", host::kAttrHidden | host::kAttrReadOnly), host::kOk);
  EXPECT_EQ(attributes("C:\\DIR"), host::kAttrDirectory | host::kAttrHidden);
  EXPECT_EQ(mode("DIR") & 0200, 0200u);
}

TEST_F(Info, StampsAreLocalTimeAtTwoSeconds) {
  tree.write("F.TXT");
  map("C={root}");
  host::PathInfo info;
  info.lastWrite = {2001, 2, 3, 4, 5, 7};
  info.lastAccess = {1999, 12, 31, 23, 59, 58};
  ASSERT_EQ(host::setPathInfo("C:\\F.TXT", info), host::kOk);
  struct stat st;
  ASSERT_EQ(stat(tree.path("F.TXT").c_str(), &st), 0);
  struct tm expected {};
  expected.tm_year = 101, expected.tm_mon = 1, expected.tm_mday = 3;
  expected.tm_hour = 4, expected.tm_min = 5, expected.tm_sec = 6, expected.tm_isdst = -1;
  EXPECT_EQ(st.st_mtime, mktime(&expected));
  host::PathInfo back;
  ASSERT_EQ(host::queryPathInfo("C:\\F.TXT", &back), host::kOk);
  EXPECT_EQ(back.lastWrite.year, 2001);
  EXPECT_EQ(back.lastWrite.month, 2);
  EXPECT_EQ(back.lastWrite.day, 3);
  EXPECT_EQ(back.lastWrite.hour, 4);
  EXPECT_EQ(back.lastWrite.minute, 5);
  EXPECT_EQ(back.lastWrite.second, 6);
  EXPECT_EQ(back.lastAccess.year, 1999);
  EXPECT_EQ(back.lastAccess.second, 58);
  EXPECT_NE(back.created.year, 0);

  // A zero stamp leaves the file's stamp alone; an impossible one is refused.
  host::PathInfo keep;
  keep.lastAccess = {2010, 6, 15, 12, 0, 0};
  ASSERT_EQ(host::setPathInfo("C:\\F.TXT", keep), host::kOk);
  ASSERT_EQ(host::queryPathInfo("C:\\F.TXT", &back), host::kOk);
  EXPECT_EQ(back.lastWrite.year, 2001);
  EXPECT_EQ(back.lastAccess.year, 2010);
  host::PathInfo bad;
  bad.lastWrite = {2001, 2, 30, 0, 0, 0};
  EXPECT_EQ(host::setPathInfo("C:\\F.TXT", bad), host::kErrInvalidParameter);
  bad.lastWrite = {1979, 1, 1, 0, 0, 0};
  EXPECT_EQ(host::setPathInfo("C:\\F.TXT", bad), host::kErrInvalidParameter);

  // Odd seconds read even; times before 1980 read as its first second.
  timespec times[2] = {{315532800 + 86400 * 400 + 3, 0}, {100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.path("F.TXT").c_str(), times, 0), 0);
  ASSERT_EQ(host::queryPathInfo("C:\\F.TXT", &back), host::kOk);
  EXPECT_EQ(back.lastAccess.second % 2, 0);
  EXPECT_EQ(back.lastWrite.year, 1980);
  EXPECT_EQ(back.lastWrite.month, 1);
  EXPECT_EQ(back.lastWrite.day, 1);
  EXPECT_EQ(back.lastWrite.hour, 0);
}

// Putting back a file's own attributes and stamps keeps what the DOS view
// rounds: every mode bit and the full-precision times read before.
TEST_F(Info, ExactStampsArePutBackWhole) {
  tree.write("F.TXT");
  map("C={root}");
  const std::string host = tree.path("F.TXT");
  const timespec times[2] = {{1000000001, 123456789}, {1000000003, 987654321}};  // odd seconds
  for (mode_t original : {mode_t{0464}, mode_t{0575}, mode_t{0640}}) {
    ASSERT_EQ(chmod(host.c_str(), original), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    host::ExactStamps exact;
    ASSERT_EQ(host::readExactStamps("C:\\F.TXT", &exact), host::kOk);
    host::PathInfo info;
    ASSERT_EQ(host::queryPathInfo("C:\\F.TXT", &info), host::kOk);
    // Cleared for writing: the owner may write, the times stay exact.
    host::PathInfo cleared = info;
    cleared.attributes = 0;
    ASSERT_EQ(host::setPathInfoExact("C:\\F.TXT", cleared, exact), host::kOk);
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, original | S_IWUSR);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    // Put back: the mode and both times as they were.
    ASSERT_EQ(host::setPathInfoExact("C:\\F.TXT", info, exact), host::kOk);
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, original) << std::oct << original;
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
  }
  // A stamp other than the DOS view of the exact one is set as asked, and a
  // read-only bit other than the mode's is the plain rule.
  host::ExactStamps exact;
  ASSERT_EQ(host::readExactStamps("C:\\F.TXT", &exact), host::kOk);
  host::PathInfo other;
  other.attributes = host::kAttrReadOnly;
  other.lastWrite = {2001, 2, 3, 4, 5, 6};
  ASSERT_EQ(host::setPathInfoExact("C:\\F.TXT", other, exact), host::kOk);
  struct stat st;
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0440u);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(host::readExactStamps("C:\\NONE.TXT", &exact), host::kErrFileNotFound);
  EXPECT_FALSE(exact.known);
}

// A copy gets its source's times and mode, but never setuid or setgid.
TEST_F(Info, CopyExactStampsLeavesOutSetId) {
  tree.write("S.COM");
  tree.write("T.COM");
  map("C={root}");
  const timespec times[2] = {{1200000001, 5}, {1200000003, 7}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.path("S.COM").c_str(), times, 0), 0);
  ASSERT_EQ(chmod(tree.path("S.COM").c_str(), 06575), 0);
  host::ExactStamps exact;
  ASSERT_EQ(host::readExactStamps("C:\\S.COM", &exact), host::kOk);
  ASSERT_EQ(host::copyExactStamps("C:\\T.COM", exact), host::kOk);
  struct stat st;
  ASSERT_EQ(stat(tree.path("T.COM").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0575u);
  EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7);
  EXPECT_EQ(st.st_atim.tv_nsec, 5);
  EXPECT_EQ(host::copyExactStamps("C:\\T.COM", host::ExactStamps{}), host::kErrInvalidParameter);
}

TEST_F(Info, SizesAndMissingObjects) {
  tree.write("BIG");
  tree.write("DIR/SMALL", "12345");
  map("C={root}");
  ASSERT_EQ(truncate(tree.path("BIG").c_str(), 5LL << 30), 0);  // sparse
  host::PathInfo info;
  ASSERT_EQ(host::queryPathInfo("C:\\big", &info), host::kOk);
  EXPECT_EQ(info.size, 5ull << 30);
  ASSERT_EQ(host::queryPathInfo("C:\\dir\\small", &info), host::kOk);
  EXPECT_EQ(info.size, 5u);
  ASSERT_EQ(host::queryPathInfo("C:\\", &info), host::kOk);
  EXPECT_EQ(info.attributes, host::kAttrDirectory);
  EXPECT_EQ(host::queryPathInfo("C:\\DIR\\NONE", &info), host::kErrFileNotFound);
  EXPECT_EQ(host::queryPathInfo("C:\\NONE\\SMALL", &info), host::kErrPathNotFound);
  EXPECT_EQ(host::queryPathInfo("C:\\DIR\\SMALL\\X", &info), host::kErrPathNotFound);
  EXPECT_EQ(host::setPathInfo("C:\\DIR\\NONE", info), host::kErrFileNotFound);
}

TEST_F(Info, NothingChangesOnAWriteProtectedDrive) {
  tree.write("A/F.TXT");
  map("C={root};A={root}/A,ro");
  struct stat before;
  ASSERT_EQ(stat(tree.path("A/F.TXT").c_str(), &before), 0);
  host::PathInfo info;
  info.attributes = host::kAttrReadOnly;
  info.lastWrite = {2001, 1, 1, 0, 0, 0};
  EXPECT_EQ(host::setPathInfo("A:\\F.TXT", info), host::kErrWriteProtect);
  struct stat after;
  ASSERT_EQ(stat(tree.path("A/F.TXT").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
}

}  // namespace

// Stamps take the zone's offset per hour: around daylight-saving changes
// (whole-hour and half-hour ones) and far apart, every stamp reads as
// localtime_r gives it.
TEST(LocalStamps, AgreeWithLocaltimeAcrossOffsetChanges) {
  const char* previous = getenv("TZ");
  std::string saved = previous != nullptr ? previous : "";
  for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns"}) {
    setenv("TZ", zone, 1);
    tzset();
    // 2021-03-27 and 2021-10-30 (UTC midnight), two days each, every 7.5 minutes;
    // then stamps a few days apart over 1980-2040.
    std::vector<time_t> stamps;
    for (time_t day : {time_t{1616803200}, time_t{1635552000}, time_t{1617408000}}) {
      for (time_t t = day; t < day + 2 * 86400; t += 450) stamps.push_back(t);
    }
    for (time_t t = 315532800 + 86400; t < 2208988800; t += 86400 + 1234) stamps.push_back(t);
    for (time_t t : stamps) {
      struct tm expected {};
      ASSERT_NE(localtime_r(&t, &expected), nullptr);
      host::FileTime got = host::detail::toFileTime(t);
      ASSERT_EQ(got.year, expected.tm_year + 1900) << zone << " " << t;
      ASSERT_EQ(got.month, expected.tm_mon + 1) << zone << " " << t;
      ASSERT_EQ(got.hour, expected.tm_hour) << zone << " " << t;
      ASSERT_EQ(got.minute, expected.tm_min) << zone << " " << t;
      ASSERT_EQ(got.day, expected.tm_mday) << zone << " " << t;
      ASSERT_EQ(got.second, expected.tm_sec & ~1) << zone << " " << t;
    }
  }
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
