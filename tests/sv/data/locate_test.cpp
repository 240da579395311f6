// Absolute paths, the program directory and data-file paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/host.h"
#include "sv/data/data.h"
#include "tests/support/temp_tree.h"

namespace sv {
namespace {

namespace fs = std::filesystem;

// ARCHIVE/GAMES is made under the tree root, and C is mapped onto the root with ARCHIVE as its
// current directory. That is why "X.EXE" resolves to C:\ARCHIVE\X.EXE.
class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.mkdir("ARCHIVE/GAMES");
    mapping = std::make_unique<support::DriveMapping>(tree, "C={root}", "ARCHIVE");
  }
  void TearDown() override { mapping.reset(); }
  support::TempTree tree;
  std::string root = tree.root();
  std::unique_ptr<support::DriveMapping> mapping;
};

// makeAbsolute rewrites the path in place. It upper-cases it, drops "." and ".." parts, and
// resolves a relative path against C's current directory and a leading "\" against C's root. When
// the directory or the drive is missing it returns 1 but still writes the joined path. UNC paths
// are kept as given.
TEST_F(LocateTest, MakeAbsolute) {
  struct Row {
    const char* in;
    int result;
    const char* out;
  } rows[] = {
      {"C:\\ARCHIVE\\GAMES\\..\\.\\X.EXE", 0, "C:\\ARCHIVE\\X.EXE"},
      {"c:\\archive\\games\\", 0, "C:\\ARCHIVE\\GAMES\\"},
      {"GAMES\\X.EXE", 0, "C:\\ARCHIVE\\GAMES\\X.EXE"},
      {"X.EXE", 0, "C:\\ARCHIVE\\X.EXE"},
      {"\\X.EXE", 0, "C:\\X.EXE"},
      {"C:\\NOWHERE\\X.EXE", 1, "C:\\NOWHERE\\X.EXE"},  // its directory does not exist
      {"Q:\\X.EXE", 1, "Q:\\X.EXE"},                    // no such drive
      {"\\\\SERVER\\SHARE\\X", 0, "\\\\SERVER\\SHARE\\X"},
  };
  for (const Row& row : rows) {
    // makeAbsolute writes its result back into this buffer.
    char path[kPathBuffer];
    std::snprintf(path, sizeof path, "%s", row.in);
    EXPECT_EQ(makeAbsolute(path), row.result) << row.in;
    EXPECT_STREQ(path, row.out) << row.in;
  }
}

// The directory found is a prefix of programPath and ends so that a file name appends straight on,
// as buildDataPath's result shows.
TEST_F(LocateTest, ProgramDirectoryAndDataPaths) {
  ScanJob job;
  ASSERT_EQ(locateProgram(job, "sv"), 0);  // the running test program, from the system
  size_t length = std::strlen(job.programDirectory);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::strncmp(job.programPath, job.programDirectory, length), 0);
  buildDataPath(job, job.scanDataPath, "scan.dat");
  EXPECT_EQ(std::string(job.scanDataPath), std::string(job.programDirectory) + "scan.dat");
}

}  // namespace
}  // namespace sv
