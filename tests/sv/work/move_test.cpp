// /MOVE: the copy below the move directory, its name, what it never
// overwrites or escapes, and when the original goes.
#include <cstdio>

#include "sv/work/work.h"
#include "tests/sv/work/work_fixture.h"

namespace {

using worktest::WorkTest;

class Move : public WorkTest {
 protected:
  // Moves path as the scan would: its record as the walk reads it.
  int move(const char* path, const char* directory) {
    sv::FileRecord file;
    std::snprintf(file.path, sizeof file.path, "%s", path);
    host::PathInfo info;
    if (host::queryPathInfo(path, &info) == host::kOk) {
      file.attributes = info.attributes;
      file.size = info.size;
    }
    return sv::moveInfected(job(), file, directory);
  }
};

TEST_F(Move, CopiesBelowTheDirectoryKeepingThePathThenDeletes) {
  const std::string content(40000, 'v');  // more than one work-buffer piece
  for (const char* directory : {"D:\\QUAR\\", "D:\\QUAR"}) {
    write("c/DIR/F.EXE", content);
    EXPECT_EQ(move("C:\\DIR\\F.EXE", directory), 0) << directory;
    EXPECT_EQ(read("d/QUAR/C_/DIR/F.EXE"), content);
    EXPECT_FALSE(exists("c/DIR/F.EXE"));
    std::filesystem::remove(hostPath("d/QUAR/C_/DIR/F.EXE"));
  }
}

TEST_F(Move, AnExistingFileThereIsKept) {
  write("d/QUAR/C_/F.COM", "earlier");
  write("d/QUAR/C_/F.COM.1", "earlier too");
  write("c/F.COM", "now");
  EXPECT_EQ(move("C:\\F.COM", "D:\\QUAR\\"), 0);
  EXPECT_EQ(read("d/QUAR/C_/F.COM"), "earlier");
  EXPECT_EQ(read("d/QUAR/C_/F.COM.1"), "earlier too");
  EXPECT_EQ(read("d/QUAR/C_/F.COM.2"), "now");
  EXPECT_FALSE(exists("c/F.COM"));
}

TEST_F(Move, PathsThatCouldLeaveTheDirectoryAreRefused) {
  write("c/DIR/F.EXE", "v");
  write("c/F.EXE", "v");
  for (const char* path :
       {"C:\\DIR\\..\\..\\F.EXE", "C:\\DIR\\.\\F.EXE", "C:\\..\\F.EXE", "C:F.EXE",
        "C:\\DIR\\X:\\F.EXE", "\\\\SERVER\\F.EXE", "F.EXE", "C:\\DIR\\\\F.EXE", ""}) {
    EXPECT_EQ(move(path, "D:\\QUAR\\"), 1) << path;
  }
  EXPECT_FALSE(exists("d/QUAR"));
  EXPECT_TRUE(exists("c/DIR/F.EXE"));
  EXPECT_TRUE(exists("c/F.EXE"));
}

TEST_F(Move, AFailedCopyLeavesNothingAndKeepsTheOriginal) {
  EXPECT_EQ(move("C:\\MISSING.EXE", "D:\\QUAR\\"), 2);
  EXPECT_FALSE(exists("d/QUAR/C_/MISSING.EXE"));
  // The quarantine drive cannot be written: nothing is copied, nothing deleted.
  setDrives("C=" + hostPath("c") + ";D=" + hostPath("d") + ",ro");
  write("c/F.EXE", "v");
  EXPECT_EQ(move("C:\\F.EXE", "D:\\QUAR\\"), 2);
  EXPECT_TRUE(exists("c/F.EXE"));
}

TEST_F(Move, AnOriginalThatCannotBeDeletedStaysAndTheCopyIsTakenBack) {
  write("c/F.EXE", "v");
  setDrives("C=" + hostPath("c") + ",ro;D=" + hostPath("d"));
  EXPECT_EQ(move("C:\\F.EXE", "D:\\QUAR\\"), 3);
  EXPECT_TRUE(exists("c/F.EXE"));
  EXPECT_FALSE(exists("d/QUAR/C_/F.EXE"));
}

}  // namespace
