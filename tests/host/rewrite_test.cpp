// Rewriting a file: the new contents replace the original only when
// complete, the file keeps its mode, times and extended attributes, and a
// rewrite killed at any step is finished or undone by the next search.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/host/tree.h"
#include "tests/support/privilege.h"
#include "tests/support/xattr.h"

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

// Every extended attribute the process may set goes with the new contents:
// the DOS attributes, any user attribute, the access ACL, and (for the
// superuser) trusted and security ones; the file system decides which of
// these it takes at all.
TEST_F(Rewrite, NewContentsKeepModeTimesAndAttributes) {
  tree.write("F.COM", "infected program");
  std::string path = tree.path("F.COM");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const auto set = support::setSampleAttributes(path, "0x22");
  struct timespec times[2] = {{1000000000, 123}, {1100000000, 456}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  map("C={root}");
  Source source{"program"};
  ASSERT_EQ(host::replaceFileContents("C:\\F.COM", 7, produce, &source), host::kOk);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_atim.tv_nsec, 123);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 456);
  for (const auto& [name, value] : set) EXPECT_EQ(support::attributeOf(path, name), value) << name;
  EXPECT_EQ(tree.read("F.COM"), "program");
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

// ------------------------------------------------------- interrupted rewrites
const std::string kOriginal(40000, 'o');  // three pieces of 16 KiB: a kill can fall between them
const std::string kNew(40000, 'n');
const std::string kPrefix = ".veltra-rewrite.";

std::vector<std::string> leftovers(const support::TempTree& tree) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tree.root())) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// Rewrites C:\F.COM with kNew in a child process that the test hook kills
// at step.
void killedRewrite(const char* step) {
  pid_t child = fork();
  if (child == 0) {
    setenv("VELTRA_TEST_KILL_AT", step, 1);
    Source source{kNew};
    host::replaceFileContents("C:\\F.COM", kNew.size(), produce, &source);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step;
}

// A search of C:\ (what every walk starts a directory with); what it wrote
// on stderr, and the names it listed.
std::string search(std::vector<std::string>* listed = nullptr) {
  std::fflush(stderr);
  int saved = dup(2);
  FILE* captured = std::tmpfile();
  dup2(fileno(captured), 2);
  host::FindHandle handle = -1;
  host::FindData data;
  int rc = host::findFirst("C:\\*", host::kAttrHidden | host::kAttrSystem, &handle, &data);
  for (; rc == host::kOk; rc = host::findNext(handle, &data)) {
    if (listed != nullptr) listed->push_back(data.name);
  }
  host::findClose(handle);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text(4096, '\0');
  text.resize(pread(fileno(captured), text.data(), text.size(), 0) > 0 ? std::strlen(text.c_str())
                                                                       : 0);
  std::fclose(captured);
  return text;
}

// Killed at each step, a rewrite leaves the file (every name of it) as it
// was, finished, or half rewritten in place beside a marked kept copy; the
// next search reports it once and leaves the original or the finished file
// with its times and nothing beside it.
TEST_F(Rewrite, AKilledRewriteIsFinishedOrUndoneByTheNextSearch) {
  struct Row {
    const char* step;
    bool twoNames;
    std::string afterKill;
    std::string afterSearch;
    std::string report;
  };
  const std::string mix = std::string(16384, 'n') + kOriginal.substr(16384);
  const std::string removed = "re:Interrupted rewrite of C:\\\\F\\.COM: unfinished file "
                              "C:\\\\\\.veltra-rewrite\\.\\w{6} removed; the file is as it was\\.\n";
  const std::string undone = "re:Interrupted rewrite of C:\\\\F\\.COM undone from its kept copy "
                             "C:\\\\\\.veltra-rewrite\\.\\w{6}\\.\n";
  const Row rows[] = {
      {"marked", false, kOriginal, kOriginal, removed},
      {"partial", false, kOriginal, kOriginal, removed},
      {"written", false, kOriginal, kOriginal, removed},
      {"marked", true, kOriginal, kOriginal, removed},
      {"copied", true, kOriginal, kOriginal, undone},
      {"partial", true, mix, kOriginal, undone},
      {"written", true, kNew, kOriginal, undone},
      {"finished", true, kNew, kNew,
       "re:Interrupted rewrite of C:\\\\F\\.COM had finished; its kept copy "
       "C:\\\\\\.veltra-rewrite\\.\\w{6} was removed\\.\n"},
  };
  map("C={root}");
  const struct timespec times[2] = {{1000000000, 111}, {1100000000, 222}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.step) + (row.twoNames ? ", two names" : ", one name"));
    std::filesystem::remove(tree.path("G.COM"));
    tree.write("F.COM", kOriginal);
    ASSERT_EQ(utimensat(AT_FDCWD, tree.path("F.COM").c_str(), times, 0), 0);
    if (row.twoNames) {
      ASSERT_EQ(link(tree.path("F.COM").c_str(), tree.path("G.COM").c_str()), 0);
    }
    killedRewrite(row.step);
    EXPECT_EQ(tree.read("F.COM") == row.afterKill, true);
    EXPECT_EQ(leftovers(tree).size(), 1u);

    std::vector<std::string> listed;
    std::string report = search(&listed);
    EXPECT_TRUE(e2e::matches(row.report, report)) << report;
    EXPECT_TRUE(leftovers(tree).empty());
    for (const std::string& name : listed) EXPECT_NE(name.rfind(kPrefix, 0), 0u) << name;
    EXPECT_EQ(tree.read("F.COM") == row.afterSearch, true);
    if (row.twoNames) {
      EXPECT_EQ(tree.read("G.COM") == row.afterSearch, true);
    }
    struct stat st;
    ASSERT_EQ(stat(tree.path("F.COM").c_str(), &st), 0);
    if (row.afterSearch == kOriginal) {
      EXPECT_EQ(st.st_mtim.tv_nsec, 222);
    }
    EXPECT_EQ(search(), "");  // reported once
  }
}

// A file of that name without the marker is an ordinary file: listed, left
// alone and rewritten like any other.  A marked one is never rewritten
// itself, and is left alone while its rewrite holds it.
TEST_F(Rewrite, OnlyAnUnheldMarkedFileIsALeftover) {
  map("C={root}");
  tree.write(kPrefix + "abcdef", "plain");
  std::vector<std::string> listed;
  EXPECT_EQ(search(&listed), "");
  EXPECT_EQ(listed, std::vector<std::string>{kPrefix + "abcdef"});
  Source source{"new"};
  EXPECT_EQ(host::replaceFileContents(("C:\\" + kPrefix + "abcdef").c_str(), 3, produce, &source),
            host::kOk);
  EXPECT_EQ(tree.read(kPrefix + "abcdef"), "new");
  std::filesystem::remove(tree.path(kPrefix + "abcdef"));

  tree.write("F.COM", kOriginal);
  killedRewrite("partial");
  const std::string copy = leftovers(tree).at(0);
  int held = open(tree.path(copy).c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  listed.clear();
  EXPECT_EQ(search(&listed), "");
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(host::replaceFileContents(("C:\\" + copy).c_str(), 3, produce, &source),
            host::kErrAccessDenied);
  close(held);
  EXPECT_NE(search(), "");
  EXPECT_TRUE(leftovers(tree).empty());
}

// A kept copy that cannot be put back: on a write-protected drive it is
// reported at every search and left; once another file has taken the name,
// the copy loses its marker and stays as an ordinary file (the original).
TEST_F(Rewrite, AKeptCopyThatCannotBePutBack) {
  tree.write("F.COM", kOriginal);
  ASSERT_EQ(link(tree.path("F.COM").c_str(), tree.path("G.COM").c_str()), 0);
  map("C={root}");
  killedRewrite("partial");
  const std::string copy = leftovers(tree).at(0);
  const std::string mix = tree.read("F.COM");
  map("C={root},ro");
  const std::string left = "re:Interrupted rewrite of C:\\\\F\\.COM: its kept copy "
                           "C:\\\\\\.veltra-rewrite\\.\\w{6} could not be put back or removed\\.\n";
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(e2e::matches(left, search()));
  EXPECT_EQ(tree.read("F.COM") == mix, true);

  map("C={root}");
  std::filesystem::remove(tree.path("F.COM"));
  tree.write("F.COM", "another file");
  std::string report = search();
  EXPECT_TRUE(e2e::matches("re:Interrupted rewrite of C:\\\\F\\.COM: the file has changed since; "
                         "its kept copy C:\\\\\\.veltra-rewrite\\.\\w{6} is left as an ordinary "
                         "file\\.\n",
                         report))
      << report;
  EXPECT_EQ(tree.read(copy) == kOriginal, true);
  EXPECT_EQ(tree.read("F.COM"), "another file");
  EXPECT_EQ(search(), "");
}

}  // namespace
