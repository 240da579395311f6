// The directory walk: order, patterns, subdirectories, stop requests, long
// paths and depth.
#include <pthread.h>
#include <unistd.h>

#include <filesystem>

#include "sv/work/work.h"
#include "tests/sv/work/work_fixture.h"

namespace {

using worktest::WorkTest;

std::vector<std::string> visited;
int stopAfter = 0;  // the visit asks to stop at this call (0: never)

int recordVisit(sv::FileRecord& file, sv::ScanJob&) {
  visited.push_back(file.path);
  return stopAfter != 0 && static_cast<int>(visited.size()) == stopAfter ? 1 : 0;
}

constexpr uint32_t kFiles =
    host::kAttrReadOnly | host::kAttrHidden | host::kAttrSystem | host::kAttrArchive;
constexpr uint32_t kWithSubdirectories = kFiles | host::kAttrDirectory;

class Walk : public WorkTest {
 protected:
  void SetUp() override {
    WorkTest::SetUp();
    visited.clear();
    stopAfter = 0;
  }

  void makeTree() {
    write("c/A.COM", "a");
    write("c/b.exe", "b");
    write("c/Z.TXT", "z");
    write("c/SUB1/X.COM", "x");
    write("c/SUB1/DEEP/Y.COM", "y");
    write("c/SUB2/Q.COM", "q");
    write("c/.X/IN.COM", "i");  // a two-character name starting with a dot
    std::filesystem::create_directories(hostPath("c/EMPTY"));
    // Hidden and read-only files are visited like any other.
    write("c/H.COM", "h");
    host::PathInfo info;
    ASSERT_EQ(host::queryPathInfo("C:\\H.COM", &info), host::kOk);
    info.attributes = host::kAttrHidden | host::kAttrReadOnly;
    ASSERT_EQ(host::setPathInfo("C:\\H.COM", info), host::kOk);
    // A link back to the root is never followed.
    std::filesystem::create_directory_symlink(hostPath("c"), hostPath("c/LOOP"));
  }
};

TEST_F(Walk, FilesFirstThenSubdirectoriesInListingOrder) {
  makeTree();
  struct Row {
    const char* spec;
    uint32_t selection;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"C:\\*", kFiles, {"C:\\A.COM", "C:\\H.COM", "C:\\Z.TXT", "C:\\b.exe"}},
      {"C:\\*",
       kWithSubdirectories,
       {"C:\\A.COM", "C:\\H.COM", "C:\\Z.TXT", "C:\\b.exe", "C:\\.X\\IN.COM", "C:\\SUB1\\X.COM",
        "C:\\SUB1\\DEEP\\Y.COM", "C:\\SUB2\\Q.COM"}},
      {"C:\\*.COM",
       kWithSubdirectories,
       {"C:\\A.COM", "C:\\H.COM", "C:\\.X\\IN.COM", "C:\\SUB1\\X.COM", "C:\\SUB1\\DEEP\\Y.COM",
        "C:\\SUB2\\Q.COM"}},
      {"C:\\SUB1\\*", kFiles, {"C:\\SUB1\\X.COM"}},
      {"C:\\SUB1\\x.com", kFiles, {"C:\\SUB1\\X.COM"}},
      {"C:\\NONE\\*", kWithSubdirectories, {}},
      {"C:\\EMPTY\\*", kWithSubdirectories, {}},
  };
  for (const Row& row : rows) {
    visited.clear();
    EXPECT_EQ(sv::walkFiles(row.spec, row.selection, recordVisit, job()).end, sv::WalkEnd::kDone)
        << row.spec;
    EXPECT_EQ(visited, row.expected) << row.spec;
  }
}

TEST_F(Walk, StopRequestEndsTheWholeWalk) {
  makeTree();
  stopAfter = 5;  // the first file below the root
  EXPECT_EQ(sv::walkFiles("C:\\*", kWithSubdirectories, recordVisit, job()).end,
            sv::WalkEnd::kStopped);
  ASSERT_EQ(visited.size(), 5u);
  EXPECT_EQ(visited.back(), "C:\\.X\\IN.COM");
}

TEST_F(Walk, PathTooLongForTheRecordIsANonCriticalError) {
  // C:\ + 5 directories of 100 characters and their backslashes: 508 characters.
  std::string directory = "c";
  for (int i = 0; i < 5; ++i) directory += "/" + std::string(99, 'A' + i) + "X";
  write(directory + "/LONGNAME.COM", "x");  // 520 characters as a DOS path
  write(directory + "/F", "f");             // 509: fits
  write("c/OK.COM", "o");
  EXPECT_EQ(sv::walkFiles("C:\\*", kWithSubdirectories, recordVisit, job()).end,
            sv::WalkEnd::kDone);
  ASSERT_EQ(visited.size(), 2u);
  EXPECT_EQ(visited[0], "C:\\OK.COM");
  EXPECT_EQ(visited[1].size(), 509u);
  std::vector<uint16_t> errors;
  for (const auto& s : worktest::shown()) {
    if (s.number == 9306) errors.push_back(s.number);
  }
  EXPECT_EQ(errors.size(), 1u);
}

// What the visit reads through the path it is given.
std::vector<std::string> contents;

int readVisit(sv::FileRecord& file, sv::ScanJob& job) {
  host::FileHandle handle = -1;
  std::string content = "error";
  if (host::openFile(file.path, host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &handle) == host::kOk) {
    char buffer[64];
    size_t got = 0;
    host::readFile(handle, buffer, sizeof buffer, &got);
    host::closeFile(handle);
    content.assign(buffer, got);
  }
  contents.push_back(content);
  return recordVisit(file, job);
}

// Case variants side by side at several levels: every entry the walk lists
// is the one it opens and descends into, with or without the search
// opening files itself.
TEST_F(Walk, EveryCaseVariantListedIsTheOneOpened) {
  write("c/LOWER.COM", "LOWER.COM");
  write("c/lower.com", "lower.com");
  write("c/x.com", "x.com");
  std::filesystem::create_directories(hostPath("c/X.COM"));
  write("c/A/ETERM", "A/ETERM");
  write("c/A/Eterm", "A/Eterm");
  write("c/a/eterm", "a/eterm");
  write("c/a/B/f", "a/B/f");
  write("c/a/b/f", "a/b/f");
  for (uint32_t opens : {0u, uint32_t{host::kFindOpensFiles}}) {
    visited.clear();
    contents.clear();
    EXPECT_EQ(sv::walkFiles("C:\\*", kWithSubdirectories | opens, readVisit, job()).end,
              sv::WalkEnd::kDone);
    const std::vector<std::string> expected = {"C:\\LOWER.COM", "C:\\lower.com", "C:\\x.com",
                                               "C:\\A\\ETERM",  "C:\\A\\Eterm",  "C:\\a\\eterm",
                                               "C:\\a\\B\\f",   "C:\\a\\b\\f"};
    EXPECT_EQ(visited, expected) << opens;
    std::vector<std::string> read;
    for (std::string path : expected) {
      for (char& c : path) c = c == '\\' ? '/' : c;
      read.push_back(path.substr(3));
    }
    EXPECT_EQ(contents, read) << opens;
  }
}

struct DeepWalk {
  sv::ScanJob* job;
  sv::WalkResult result{sv::WalkEnd::kSearchBroken, 0};
};

void* runDeepWalk(void* argument) {
  auto* walk = static_cast<DeepWalk*>(argument);
  walk->result = sv::walkFiles("C:\\*", kWithSubdirectories, recordVisit, *walk->job);
  return nullptr;
}

TEST_F(Walk, DeepTreeOnTheWorkerStack) {
  // 200 levels; the walk holds no per-level buffers on its stack.
  std::string directory = "c";
  for (int i = 0; i < 200; ++i) directory += "/D";
  write(directory + "/F.COM", "f");
  DeepWalk walk{&job()};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The worker's stack; sanitizers enlarge every frame, so they get more.
#if defined(__SANITIZE_ADDRESS__)
  const size_t stack = sv::kWorkerStack * 4;
#else
  const size_t stack = sv::kWorkerStack;
#endif
  pthread_attr_setstacksize(&attributes, stack);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, runDeepWalk, &walk), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(walk.result.end, sv::WalkEnd::kDone);
  ASSERT_EQ(visited.size(), 1u);
  EXPECT_EQ(visited[0].size(), 3u + 200 * 2 + 5);
}

}  // namespace
