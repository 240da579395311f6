// Updating a file over a run: the writers' lock and the nameless working
// copy.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/host/tree.h"

namespace {

using hosttest::MappedTree;

class Update : public MappedTree {};

// A second taker waits, then hears of a sharing violation; once the first
// lets go it gets the lock.  A file renamed over the locked one while a
// taker waits is the one it gets.
TEST_F(Update, ASecondWriterWaitsForTheLock) {
  tree.write("VAL.DAT", "old");
  map("C={root}");
  host::FileLock first = -1, second = -1;
  ASSERT_EQ(host::lockFile("C:\\VAL.DAT", 0, &first), host::kOk);
  EXPECT_EQ(host::lockFile("C:\\VAL.DAT", 100, &second), host::kErrSharingViolation);
  EXPECT_EQ(second, -1);

  // The holder writes a new file and renames it over the old one, then
  // lets go: the waiting taker ends up holding the new file.
  std::thread holder([&] {
    usleep(200 * 1000);
    tree.write("NEW.DAT", "new");
    std::filesystem::rename(tree.path("NEW.DAT"), tree.path("VAL.DAT"));
    host::unlockFile(first);
  });
  EXPECT_EQ(host::lockFile("C:\\VAL.DAT", 5000, &second), host::kOk);
  holder.join();
  struct stat held, named;
  ASSERT_EQ(fstat(second, &held), 0);
  ASSERT_EQ(stat(tree.path("VAL.DAT").c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  host::FileLock third = -1;
  EXPECT_EQ(host::lockFile("C:\\VAL.DAT", 0, &third), host::kErrSharingViolation);
  host::unlockFile(second);
  EXPECT_EQ(host::lockFile("C:\\VAL.DAT", 0, &third), host::kOk);
  host::unlockFile(third);
  EXPECT_EQ(host::lockFile("C:\\NONE.DAT", 0, &third), host::kErrFileNotFound);
}

TEST_F(Update, AScratchFileHoldsWhatIsWritten) {
  host::FileHandle handle = -1;
  ASSERT_EQ(host::createScratchFile(&handle), host::kOk);
  size_t done = 0;
  ASSERT_EQ(host::writeFile(handle, "working copy", 12, &done), host::kOk);
  char back[12] = {};
  ASSERT_EQ(host::readFileAt(handle, 0, back, sizeof back, &done), host::kOk);
  EXPECT_EQ(std::string(back, done), "working copy");
  uint64_t size = 0;
  ASSERT_EQ(host::fileSize(handle, &size), host::kOk);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(host::closeFile(handle), host::kOk);
}

}  // namespace
