// Rewriting a file: the new contents replace the original only when
// complete, and the file keeps its mode, times and DOS attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/host/tree.h"
#include "tests/support/privilege.h"

namespace {

using hosttest::MappedTree;

// Produces the text in context, failing at offset failAt.
struct Source {
  std::string text;
  uint64_t failAt = UINT64_MAX;
};
int produce(void* context, uint64_t at, uint8_t* out, size_t length) {
  const Source& s = *static_cast<const Source*>(context);
  if (at + length > s.failAt) return host::kErrReadFault;
  std::memcpy(out, s.text.data() + at, length);
  return host::kOk;
}

size_t entries(const support::TempTree& tree) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tree.root())) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

class Rewrite : public MappedTree {};

TEST_F(Rewrite, NewContentsKeepModeTimesAndAttributes) {
  tree.write("F.COM", "infected program");
  std::string path = tree.path("F.COM");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  bool attributes = setxattr(path.c_str(), "user.DOSATTRIB", "0x22", 4, 0) == 0;
  struct timespec times[2] = {{1000000000, 123}, {1100000000, 456}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  map("C={root}");
  Source source{"program"};
  ASSERT_EQ(host::replaceFileContents("C:\\F.COM", 7, produce, &source), host::kOk);
  EXPECT_EQ(tree.read("F.COM"), "program");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 456);
  if (attributes) {
    char text[8] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text), 4);
    EXPECT_STREQ(text, "0x22");
  }
}

// A failure part way leaves the original whole and no new file behind; a
// file with a second link is changed in place, so the link sees it too.
TEST_F(Rewrite, FailuresLeaveTheOriginalAndLinksFollow) {
  std::string longText(40000, 'v');
  tree.write("F.COM", longText);
  map("C={root}");
  Source failing{std::string(40000, 'p'), 20000};
  EXPECT_EQ(host::replaceFileContents("C:\\F.COM", 40000, produce, &failing), host::kErrReadFault);
  EXPECT_EQ(tree.read("F.COM"), longText);
  EXPECT_EQ(entries(tree), 1u);

  ASSERT_EQ(link(tree.path("F.COM").c_str(), tree.path("G.COM").c_str()), 0);
  EXPECT_EQ(host::replaceFileContents("C:\\F.COM", 40000, produce, &failing), host::kErrReadFault);
  EXPECT_EQ(tree.read("G.COM"), longText);
  Source good{"program"};
  ASSERT_EQ(host::replaceFileContents("C:\\F.COM", 7, produce, &good), host::kOk);
  EXPECT_EQ(tree.read("G.COM"), "program");
  EXPECT_EQ(entries(tree), 2u);
}

// A user who may change a file but not give a new one its owner (a file of
// someone else's in the user's directory) gets access denied: the file
// never changes hands, and it stays as it was.
TEST_F(Rewrite, AFileIsNeverGivenAnotherOwner) {
  if (!support::runningAsRoot()) GTEST_SKIP() << "needs root to own the file as another user";
  tree.write("F.COM", "someone else's");
  map("C={root}");
  support::giveToUnprivileged(tree.root());
  const std::string path = tree.path("F.COM");
  ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  EXPECT_TRUE(support::asUnprivilegedUser(tree.root(), [] {
    Source source{"repaired", UINT64_MAX};
    return host::replaceFileContents("C:\\F.COM", 8, produce, &source) == host::kErrAccessDenied;
  }));
  EXPECT_EQ(tree.read("F.COM"), "someone else's");
  EXPECT_EQ(entries(tree), 1u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
