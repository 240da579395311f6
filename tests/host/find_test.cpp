// Directory searches: wildcard matching, order, selection, and what is never
// listed.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/internal.h"
#include "tests/host/tree.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/waits.h"

namespace {

using hosttest::MappedTree;

TEST(Wildcards, MatchAsOs2Does) {
  struct Row {
    const char* pattern;
    const char* name;
    bool match;
  } rows[] = {
      {"*", "README", true},
      {"*", "A.B.C", true},
      {"*.*", "README", true},
      {"*.*", "A.EXE", true},
      {"*.*", ".profile", true},
      {"*.EXE", "a.exe", true},
      {"*.EXE", "A.B.EXE", true},
      {"*.EXE", "A.EXE.BAK", false},
      {"*.EXE", "EXE", false},
      {"*.", "README", true},
      {"*.", "A.TXT", false},
      {"*.", "A.", true},
      {"X*.EXE", "X.EXE", true},
      {"X*.EXE", "xyz.exe", true},
      {"X*.EXE", "AX.EXE", false},
      {"X*.EXE", "X.EXE.TXT", false},
      {"X*", "X.Y.Z", true},
      {"*A", "BA", true},
      {"*A", "AB", false},
      {"?.COM", "A.COM", true},
      {"?.COM", "AB.COM", false},
      {"??.COM", "A.COM", true},
      {"A?C", "ABC", true},
      {"A?C", "A.C", false},
      {"A?", "A", true},
      {"????????.???", "README", true},
      {"????????.???", "LONGNAME.TXT", true},
      {"????????.???", "LONGERNAME.TXT", false},
      {"*.?", "A.B", true},
      {"*.?", "A.BC", false},
      {"*.?", "README", true},
      {"readme.txt", "README.TXT", true},
      {"README", "README.TXT", false},
      {"A.B", "A.B", true},
      {"A.B", "AB", false},
      {"", "A", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::detail::matchPattern(row.pattern, row.name), row.match)
        << row.pattern << " vs " << row.name;
  }
}

class Find : public MappedTree {
 protected:
  // Names found by spec with selection, in the order they came.
  std::vector<std::string> names(const std::string& spec, uint32_t selection) {
    std::vector<std::string> found;
    host::FindHandle handle = 0;
    host::FindData data;
    int rc = host::findFirst(spec.c_str(), selection, &handle, &data);
    while (rc == host::kOk) {
      found.push_back(data.name);
      rc = host::findNext(handle, &data);
    }
    if (!found.empty()) {
      EXPECT_EQ(host::findClose(handle), host::kOk);
    }
    EXPECT_EQ(rc, host::kErrNoMoreFiles) << spec;
    return found;
  }
  bool xattrsWork() {
    tree.write("probe");
    return setxattr(tree.path("probe").c_str(), "user.probe", "1", 1, 0) == 0;
  }
};

using Names = std::vector<std::string>;

TEST_F(Find, EntriesComeInByteOrderWithTheSelectedKinds) {
  for (const char* name : {"D/b", "D/Z", "D/a.exe", "D/A", "D/README.TXT"}) tree.write(name);
  tree.mkdir("D/SUB");
  tree.mkdir("D/sub.dir");
  map("C={root}");
  EXPECT_EQ(names("C:\\D\\*", 0), (Names{"A", "README.TXT", "Z", "a.exe", "b"}));
  EXPECT_EQ(names("C:\\d\\*.*", host::kAttrDirectory),
            (Names{".", "..", "A", "README.TXT", "SUB", "Z", "a.exe", "b", "sub.dir"}));
  EXPECT_EQ(names("C:\\D\\*", host::kMustHaveDirectory | host::kAttrDirectory),
            (Names{".", "..", "SUB", "sub.dir"}));
  EXPECT_EQ(names("C:\\D\\*.", host::kAttrDirectory), (Names{".", "..", "A", "SUB", "Z", "b"}));
  EXPECT_EQ(names("C:\\D\\a*.EXE", 0), (Names{"a.exe"}));
  // No "." or ".." at a drive's root; relative and drive-relative specs.
  EXPECT_EQ(names("C:\\*", host::kMustHaveDirectory), (Names{"D"}));
  ASSERT_EQ(host::changeDirectory("C:\\D"), host::kOk);
  EXPECT_EQ(names("*.exe", 0), (Names{"a.exe"}));
  EXPECT_EQ(names("C:readme.*", 0), (Names{"README.TXT"}));
}

TEST_F(Find, FoundEntriesCarrySizeAttributesAndStamps) {
  tree.write("D/FILE.BIN", std::string(1234, 'x'));
  tree.mkdir("D/SUB");
  map("C={root}");
  ASSERT_EQ(chmod(tree.path("D/FILE.BIN").c_str(), 0444), 0);
  host::FindHandle handle;
  host::FindData data;
  ASSERT_EQ(host::findFirst("C:\\D\\file.bin", 0, &handle, &data), host::kOk);
  EXPECT_STREQ(data.name, "FILE.BIN");
  EXPECT_EQ(data.size, 1234u);
  EXPECT_EQ(data.attributes, host::kAttrReadOnly);
  EXPECT_GE(data.lastWrite.year, 1980);
  EXPECT_EQ(data.lastWrite.second % 2, 0);
  EXPECT_EQ(host::findClose(handle), host::kOk);
  ASSERT_EQ(host::findFirst("C:\\D\\SUB", host::kAttrDirectory, &handle, &data), host::kOk);
  EXPECT_EQ(data.attributes, host::kAttrDirectory);
  EXPECT_EQ(data.size, 0u);
  EXPECT_EQ(host::findClose(handle), host::kOk);
}

TEST_F(Find, HiddenAndSystemEntriesOnlyWhenSelected) {
  if (!xattrsWork()) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  tree.write("D/HID");
  tree.write("D/SYS");
  tree.write("D/NORMAL");
  map("C={root}");
  ASSERT_EQ(setxattr(tree.path("D/HID").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
  ASSERT_EQ(setxattr(tree.path("D/SYS").c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
  EXPECT_EQ(names("C:\\D\\*", 0), (Names{"NORMAL"}));
  EXPECT_EQ(names("C:\\D\\*", host::kAttrHidden), (Names{"HID", "NORMAL"}));
  EXPECT_EQ(names("C:\\D\\*", host::kAttrHidden | host::kAttrSystem),
            (Names{"HID", "NORMAL", "SYS"}));
}

// kFindNoDosAttributes leaves hidden, system and archive out of what a
// search returns, but only where they cannot change what it selects.
TEST_F(Find, DosAttributesAreSkippedOnlyWhereSelectionIgnoresThem) {
  if (!xattrsWork()) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  tree.write("D/HID");
  tree.write("D/NORMAL");
  map("C={root}");
  ASSERT_EQ(setxattr(tree.path("D/HID").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
  const uint32_t all = host::kAttrHidden | host::kAttrSystem;
  host::FindHandle handle;
  host::FindData data;
  ASSERT_EQ(host::findFirst("C:\\D\\HID", all | host::kFindNoDosAttributes, &handle, &data),
            host::kOk);
  EXPECT_EQ(data.attributes, 0u);
  EXPECT_EQ(host::findClose(handle), host::kOk);
  ASSERT_EQ(host::findFirst("C:\\D\\HID", all, &handle, &data), host::kOk);
  EXPECT_EQ(data.attributes, uint32_t{host::kAttrHidden | host::kAttrArchive});
  EXPECT_EQ(host::findClose(handle), host::kOk);
  EXPECT_EQ(names("C:\\D\\*", host::kFindNoDosAttributes), (Names{"NORMAL"}));
}

// Each entry says which file system holds it, as queryIdentity does.
TEST_F(Find, FoundEntriesNameTheirFileSystem) {
  tree.write("D/F.COM");
  tree.mkdir("D/SUB");
  map("C={root}");
  host::EntryIdentity identity;
  ASSERT_EQ(host::queryIdentity("C:\\D\\SUB", &identity), host::kOk);
  ASSERT_NE(identity.fileSystem, 0u);
  for (const char* spec : {"C:\\D\\F.COM", "C:\\D\\SUB"}) {
    host::FindHandle handle;
    host::FindData data;
    ASSERT_EQ(host::findFirst(spec, host::kAttrDirectory, &handle, &data), host::kOk);
    EXPECT_EQ(data.fileSystem, identity.fileSystem) << spec;
    EXPECT_EQ(host::findClose(handle), host::kOk);
  }
}

// The directory a search has just returned is entered by the path composed
// from the search; one removed meanwhile is not.
TEST_F(Find, ChangingIntoTheDirectoryASearchReturned) {
  tree.mkdir("D/SUB");
  tree.mkdir("D/GONE");
  map("C={root}");
  bool previous = host::setExactNames(true);
  host::FindHandle handle;
  host::FindData data;
  ASSERT_EQ(
      host::findFirst("C:\\D\\*", host::kMustHaveDirectory | host::kAttrDirectory, &handle, &data),
      host::kOk);
  std::vector<std::string> entered;
  for (int rc = host::kOk; rc == host::kOk; rc = host::findNext(handle, &data)) {
    std::string name = data.name;
    if (name == "." || name == "..") continue;
    if (name == "GONE") hosttest::fs::remove(tree.path("D/GONE"));
    if (host::changeDirectory(("C:\\D\\" + name).c_str(), &data.found) != host::kOk) continue;
    char current[host::kMaxPath + 1];
    ASSERT_EQ(host::currentDirectory(3, current, sizeof current), host::kOk);
    entered.push_back(current);
  }
  EXPECT_EQ(host::findClose(handle), host::kOk);
  host::setExactNames(previous);
  EXPECT_EQ(entered, (Names{"D\\SUB"}));
}

TEST_F(Find, LinksDevicesFifosSocketsAndNonDosNamesAreNeverListed) {
  tree.write("D/ok.txt");
  tree.mkdir("D/realdir");
  ASSERT_EQ(symlink("ok.txt", tree.path("D/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("realdir", tree.path("D/linkdir").c_str()), 0);
  ASSERT_EQ(symlink("/", tree.path("D/rootlink").c_str()), 0);
  ASSERT_EQ(mkfifo(tree.path("D/fifo").c_str(), 0644), 0);
  tree.write("D/back\\slash");
  tree.write("D/co:lon");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = tree.path("D/sock");
  bool haveSocket = sockPath.size() < sizeof addr.sun_path;
  if (haveSocket) {
    memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    haveSocket = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  map("C={root}");
  uint32_t all = host::kAttrDirectory | host::kAttrHidden | host::kAttrSystem;
  EXPECT_EQ(names("C:\\D\\*", all), (Names{".", "..", "ok.txt", "realdir"}));
  host::FindHandle handle;
  host::FindData data;
  EXPECT_EQ(host::findFirst("C:\\D\\rootlink\\*", all, &handle, &data), host::kErrPathNotFound);
  EXPECT_EQ(host::findFirst("C:\\D\\linkdir\\*", all, &handle, &data), host::kErrPathNotFound);
  close(sock);
}

// On request a search also returns the names that cannot be DOS names,
// marked, so a walk can report them; it never notes or opens them.
TEST_F(Find, NonDosNamesAreReturnedMarkedOnlyOnRequest) {
  tree.write("D/a.com");
  tree.write("D/back\\slash.com");
  tree.write("D/co:lon.com");
  tree.write("D/co:lon.txt");
  tree.mkdir("D/di:r");
  map("C={root}");
  uint32_t files = host::kFindNotDosNames | host::kFindOpensFiles;
  std::string found;
  host::FindHandle handle;
  host::FindData data;
  int rc = host::findFirst("C:\\D\\*.COM", files, &handle, &data);
  for (; rc == host::kOk; rc = host::findNext(handle, &data)) {
    found += std::string(data.name) +
             ((data.attributes & host::kAttrNotDosName) != 0 ? "(marked);" : ";");
  }
  EXPECT_EQ(rc, host::kErrNoMoreFiles);
  EXPECT_EQ(host::findClose(handle), host::kOk);
  EXPECT_EQ(found, "a.com;back\\slash.com(marked);co:lon.com(marked);");
  EXPECT_EQ(
      names("C:\\D\\*", host::kMustHaveDirectory | host::kAttrDirectory | host::kFindNotDosNames),
      (Names{".", "..", "di:r"}));
  EXPECT_EQ(names("C:\\D\\*", 0), (Names{"a.com"}));
}

TEST_F(Find, SearchedDirectoriesAreTheFirstCaseVariantAndNeverALink) {
  tree.write("DIR/UPPER");
  tree.write("dir/lower");
  tree.write("REAL/SUB/F.COM");
  ASSERT_EQ(symlink("REAL", tree.path("LINK").c_str()), 0);
  ASSERT_EQ(symlink("SUB", tree.path("REAL/SUBLINK").c_str()), 0);
  map("C={root}");
  EXPECT_EQ(names("C:\\dir\\*", 0), (Names{"UPPER"}));
  EXPECT_EQ(names(tree.path("dir/*"), 0), (Names{"lower"}));
  EXPECT_EQ(names("C:\\REAL\\SUB\\*", 0), (Names{"F.COM"}));
  for (std::string spec : {std::string("C:\\LINK\\*"), std::string("C:\\LINK\\SUB\\*"),
                           std::string("C:\\REAL\\SUBLINK\\*"), tree.path("LINK/SUB/*")}) {
    host::FindHandle handle;
    host::FindData data;
    EXPECT_EQ(host::findFirst(spec.c_str(), 0, &handle, &data), host::kErrPathNotFound) << spec;
  }
}

// A file the search saw as regular that is then replaced is judged again
// when it is opened: a FIFO or link in its place is never opened.
TEST_F(Find, AFileReplacedAfterTheSearchSawItIsCheckedAgain) {
  tree.write("D/F.COM", "com");
  tree.write("D/G.COM", "target");
  map("C={root}");
  struct Row {
    const char* name;
    void (*replace)(const std::string& path);
  } rows[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
      {"link", [](const std::string& path) { ASSERT_EQ(symlink("G.COM", path.c_str()), 0); }},
  };
  for (const Row& row : rows) {
    host::FindHandle search;
    host::FindData data;
    ASSERT_EQ(host::findFirst("C:\\D\\F.COM", 0, &search, &data), host::kOk) << row.name;
    EXPECT_EQ(host::findClose(search), host::kOk);
    ASSERT_EQ(unlink(tree.path("D/F.COM").c_str()), 0);
    row.replace(tree.path("D/F.COM"));
    host::FileHandle handle;  // the entry of a search that has ended names nothing
    EXPECT_EQ(host::openFoundFile(data.found, "C:\\D\\F.COM", host::Share::kDenyNone, &handle),
              host::kErrFileNotFound)
        << row.name;
    ASSERT_EQ(unlink(tree.path("D/F.COM").c_str()), 0);
    tree.write("D/F.COM", "com");
  }
}

// The same while the search that returned the entry is still open (as in a
// walk, which opens each file and directory from its search's directory):
// a FIFO, link or directory in a file's place is never opened, a link in a
// directory's place is never searched, and a moved directory is gone.
TEST_F(Find, AnEntryReplacedWhileItsSearchIsOpenIsCheckedAgain) {
  map("C={root}");
  struct Row {
    const char* name;
    void (*replace)(const std::string& path);
    bool directory;  // the replaced entry is the subdirectory SUB
    int expected;
  } rows[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, false,
       host::kErrFileNotFound},
      {"link", [](const std::string& path) { ASSERT_EQ(symlink("G.COM", path.c_str()), 0); }, false,
       host::kErrFileNotFound},
      {"directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }, false,
       host::kErrAccessDenied},
      {"link to a directory",
       [](const std::string& path) { ASSERT_EQ(symlink("OTHER", path.c_str()), 0); }, true,
       host::kErrPathNotFound},
      {"nothing", [](const std::string&) {}, true, host::kErrPathNotFound},
  };
  for (const Row& row : rows) {
    tree.write("D/F.COM", "com");
    tree.write("D/G.COM", "target");
    tree.write("D/SUB/X.COM", "x");
    tree.write("D/OTHER/X.COM", "x");
    const char* entry = row.directory ? "D/SUB" : "D/F.COM";
    host::FindHandle search;
    host::FindData data;
    ASSERT_EQ(host::findFirst(row.directory ? "C:\\D\\SUB" : "C:\\D\\F.COM",
                              row.directory ? uint32_t{host::kAttrDirectory} : 0u, &search, &data),
              host::kOk)
        << row.name;
    ASSERT_EQ(rename(tree.path(entry).c_str(), tree.path("D/OLD").c_str()), 0);
    row.replace(tree.path(entry));
    const host::FoundEntry found = data.found;
    if (row.directory) {
      host::FindHandle inner;
      EXPECT_EQ(host::findFirst("C:\\D\\SUB\\*", 0, &inner, &data, &found), row.expected)
          << row.name;
    } else {
      host::FileHandle handle;
      EXPECT_EQ(host::openFoundFile(found, "C:\\D\\F.COM", host::Share::kDenyNone, &handle),
                row.expected)
          << row.name;
    }
    EXPECT_EQ(host::findClose(search), host::kOk);
    std::filesystem::remove_all(tree.path("D"));
  }
}

// A file and a directory a search returned open from it while it is open,
// with the attributes of the entries and of "." read from it too.
TEST_F(Find, EntriesOfAnOpenSearchOpenAndCarryTheirAttributes) {
  if (!xattrsWork()) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  tree.write("D/SUB/HID.COM", "hidden");
  tree.write("D/SUB/A.COM", "plain");
  map("C={root}");
  ASSERT_EQ(setxattr(tree.path("D/SUB").c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
  ASSERT_EQ(setxattr(tree.path("D/SUB/HID.COM").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
  // With and without the search opening the files it returns.
  for (uint32_t opens : {0u, uint32_t{host::kFindOpensFiles}}) {
    host::FindHandle outer, inner;
    host::FindData data;
    ASSERT_EQ(host::findFirst("C:\\D\\*",
                              host::kAttrDirectory | host::kAttrHidden | host::kMustHaveDirectory,
                              &outer, &data),
              host::kOk);
    while (std::string(data.name) != "SUB") ASSERT_EQ(host::findNext(outer, &data), host::kOk);
    EXPECT_EQ(data.attributes, host::kAttrDirectory | host::kAttrHidden);
    const host::FoundEntry sub = data.found;
    ASSERT_EQ(host::findFirst("C:\\D\\SUB\\*.*", host::kAttrHidden | host::kAttrDirectory | opens,
                              &inner, &data, &sub),
              host::kOk);
    EXPECT_STREQ(data.name, ".");
    EXPECT_EQ(data.attributes, host::kAttrDirectory | host::kAttrHidden);
    std::string contents;
    while (host::findNext(inner, &data) == host::kOk) {
      if (data.attributes & host::kAttrDirectory) continue;
      host::FileHandle handle;
      ASSERT_EQ(host::openFoundFile(data.found, ("C:\\D\\SUB\\" + std::string(data.name)).c_str(),
                                    host::Share::kDenyNone, &handle),
                host::kOk);
      char buffer[16] = {};
      size_t got = 0;
      EXPECT_EQ(host::readFile(handle, buffer, sizeof buffer - 1, &got), host::kOk);
      EXPECT_EQ(host::closeFile(handle), host::kOk);
      contents +=
          std::string(data.name) + "=" + std::to_string(data.attributes) + ":" + buffer + ";";
    }
    EXPECT_EQ(contents, "A.COM=0:plain;HID.COM=34:hidden;") << opens;
    EXPECT_EQ(host::findClose(inner), host::kOk);
    EXPECT_EQ(host::findClose(outer), host::kOk);
  }
}

// A walk lists a directory's files, then its subdirectories; the second
// search may take the first one's entries only while the directory is the
// same and unchanged.  The directories count as settled, so their listings
// could be taken again: the host clock stands two seconds past their times,
// and the file system's clock has moved on, so a change gets a later time.
TEST_F(Find, SubdirectorySearchAfterAFileSearchSeesChangesInBetween) {
  struct Row {
    const char* dir;
    std::function<void()> change;
    Names subdirectories;
  };
  const std::vector<Row> rows = {
      {"SAME", nullptr, {".", "..", "A", "B"}},
      {"ADDED", [this] { tree.mkdir("ADDED/C"); }, {".", "..", "A", "B", "C"}},
      {"MADE", [] { host::makeDirectory("C:\\MADE\\C"); }, {".", "..", "A", "B", "C"}},
      {"REMOVED", [this] { rmdir(tree.path("REMOVED/B").c_str()); }, {".", "..", "A"}},
      {"SWAPPED",
       [this] {
         rename(tree.path("SWAPPED").c_str(), tree.path("OLD").c_str());
         rename(tree.path("OTHER").c_str(), tree.path("SWAPPED").c_str());
       },
       {".", "..", "X"}},
  };
  for (const Row& row : rows) {
    tree.write(std::string(row.dir) + "/F.COM");
    tree.mkdir(std::string(row.dir) + "/A");
    tree.mkdir(std::string(row.dir) + "/B");
  }
  tree.write("OTHER/F.COM");
  tree.mkdir("OTHER/X");
  map("C={root}");
  timespec latest{};
  for (const char* dir : {"SAME", "ADDED", "MADE", "REMOVED", "SWAPPED", "OTHER"}) {
    struct stat st;
    ASSERT_EQ(stat(tree.path(dir).c_str(), &st), 0);
    for (const timespec& t : {st.st_mtim, st.st_ctim}) {
      if (t.tv_sec > latest.tv_sec || (t.tv_sec == latest.tv_sec && t.tv_nsec > latest.tv_nsec))
        latest = t;
    }
  }
  support::FixedClock clock(latest.tv_sec + 2);
  tree.write("PROBE");
  ASSERT_TRUE(support::waitUntil([&] {
    struct stat st;
    utimensat(AT_FDCWD, tree.path("PROBE").c_str(), nullptr, 0);
    return stat(tree.path("PROBE").c_str(), &st) == 0 &&
           (st.st_ctim.tv_sec > latest.tv_sec ||
            (st.st_ctim.tv_sec == latest.tv_sec && st.st_ctim.tv_nsec > latest.tv_nsec));
  }));
  for (const Row& row : rows) {
    std::string spec = std::string("C:\\") + row.dir + "\\*";
    EXPECT_EQ(names(spec, 0), (Names{"F.COM"})) << row.dir;
    if (row.change) row.change();
    EXPECT_EQ(names(spec, host::kAttrDirectory | host::kMustHaveDirectory), row.subdirectories)
        << row.dir;
  }
}

// A directory that may not be read, or read but not searched, is access
// denied rather than empty, so a walk can report it.
TEST_F(Find, UnreadableDirectoryIsAccessDenied) {
  tree.write("LOCKED/x.exe");
  tree.write("NOSEARCH/x.exe");
  tree.write("OPEN/y.exe");
  map("C={root}");
  ASSERT_EQ(chmod(tree.path("LOCKED").c_str(), 0), 0);
  ASSERT_EQ(chmod(tree.path("NOSEARCH").c_str(), 0444), 0);
  EXPECT_TRUE(support::asUnprivilegedUser(tree.root(), [] {
    host::FindHandle handle;
    host::FindData data;
    host::PathInfo info;
    return host::findFirst("C:\\LOCKED\\*", 0, &handle, &data) == host::kErrAccessDenied &&
           host::findFirst("C:\\NOSEARCH\\*", 0, &handle, &data) == host::kErrAccessDenied &&
           host::queryPathInfo("C:\\LOCKED\\X.EXE", &info) != host::kOk &&
           host::findFirst("C:\\OPEN\\*", 0, &handle, &data) == host::kOk &&
           host::findClose(handle) == host::kOk;
  }));
}

TEST_F(Find, ErrorsAndHandles) {
  tree.write("D/a");
  map("C={root}");
  host::FindHandle handle = 0;
  host::FindData data;
  EXPECT_EQ(host::findFirst("C:\\NONE\\*", 0, &handle, &data), host::kErrPathNotFound);
  EXPECT_EQ(host::findFirst("C:\\D\\a\\*", 0, &handle, &data), host::kErrPathNotFound);
  EXPECT_EQ(host::findFirst("C:\\D\\*.exe", 0, &handle, &data), host::kErrNoMoreFiles);
  EXPECT_EQ(host::findFirst("Q:\\*", 0, &handle, &data), host::kErrInvalidDrive);
  EXPECT_EQ(host::findNext(999999, &data), host::kErrInvalidHandle);
  EXPECT_EQ(host::findClose(0), host::kErrInvalidHandle);

  // The table is bounded, and every handle closes.
  std::vector<host::FindHandle> open;
  int rc = host::kOk;
  while (rc == host::kOk && open.size() < 10000) {
    rc = host::findFirst("C:\\D\\*", 0, &handle, &data);
    if (rc == host::kOk) open.push_back(handle);
  }
  EXPECT_EQ(rc, host::kErrNoMoreSearchHandles);
  EXPECT_EQ(open.size(), static_cast<size_t>(host::detail::kMaxSearches));
  for (host::FindHandle h : open) EXPECT_EQ(host::findClose(h), host::kOk);
  EXPECT_EQ(host::findClose(open.front()), host::kErrInvalidHandle);
  ASSERT_EQ(host::findFirst("C:\\D\\*", 0, &handle, &data), host::kOk);
  EXPECT_EQ(host::findClose(handle), host::kOk);
}

size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// The file an entry a search returned names.
std::string readAll(const host::FoundEntry& found, const char* dosPath, int* rc) {
  host::FileHandle handle;
  *rc = host::openFoundFile(found, dosPath, host::Share::kDenyNone, &handle);
  if (*rc != host::kOk) return "";
  char buffer[32] = {};
  size_t got = 0;
  host::readFile(handle, buffer, sizeof buffer - 1, &got);
  host::closeFile(handle);
  return buffer;
}

// A search told that its caller reads the files (kFindOpensFiles) opens
// them as it finds them and hands each over to openFoundFile of the entry
// and the path the caller composes; a file not taken is closed at the next entry or when the
// search ends, and a name another spelling would resolve elsewhere (lower
// case) is opened the usual way.  The caller reads the file as it was found:
// what replaces it afterwards is never opened.
TEST_F(Find, FilesOpenedByTheSearchAreHandedOverOrClosed) {
  tree.write("D/A.COM", "a");
  tree.write("D/B.COM", "b");
  tree.write("D/C.COM", "c");
  tree.write("D/low.com", "l");
  map("C={root}");
  const size_t before = openDescriptors();
  host::FindHandle search;
  host::FindData data;
  int rc = 0;
  ASSERT_EQ(host::findFirst("C:\\D\\*.*", host::kFindOpensFiles, &search, &data), host::kOk);
  EXPECT_STREQ(data.name, "A.COM");
  EXPECT_EQ(data.size, 1u);
  EXPECT_EQ(readAll(data.found, "C:\\D\\A.COM", &rc), "a");
  ASSERT_EQ(host::findNext(search, &data), host::kOk);  // B.COM, not taken
  ASSERT_EQ(host::findNext(search, &data), host::kOk);
  EXPECT_STREQ(data.name, "C.COM");
  ASSERT_EQ(rename(tree.path("D/C.COM").c_str(), tree.path("D/OLD").c_str()), 0);
  ASSERT_EQ(mkfifo(tree.path("D/C.COM").c_str(), 0644), 0);
  // Only a call that names the entry takes it: the path alone meets the FIFO.
  EXPECT_EQ(readAll(host::FoundEntry{}, "C:\\D\\C.COM", &rc), "");
  EXPECT_EQ(rc, host::kErrFileNotFound);
  EXPECT_EQ(readAll(data.found, "C:\\D\\C.COM", &rc), "c");
  ASSERT_EQ(host::findNext(search, &data), host::kOk);
  EXPECT_STREQ(data.name, "low.com");
  EXPECT_EQ(readAll(data.found, "C:\\D\\low.com", &rc), "l");
  EXPECT_EQ(host::findNext(search, &data), host::kErrNoMoreFiles);
  EXPECT_EQ(openDescriptors(), before);

  // Closed with a file not taken.
  ASSERT_EQ(host::findFirst("C:\\D\\*.COM", host::kFindOpensFiles, &search, &data), host::kOk);
  EXPECT_EQ(host::findClose(search), host::kOk);
  EXPECT_EQ(openDescriptors(), before);
}

// A file its reader may not open is still listed, and then refused.
TEST_F(Find, AFileTheSearchCannotOpenIsListedAndRefused) {
  tree.write("D/SECRET.COM", "s");
  map("C={root}");
  ASSERT_EQ(chmod(tree.path("D/SECRET.COM").c_str(), 0), 0);
  EXPECT_TRUE(support::asUnprivilegedUser(tree.root(), [] {
    host::FindHandle search;
    host::FindData data;
    int rc = 0;
    return host::findFirst("C:\\D\\*.*", host::kFindOpensFiles, &search, &data) == host::kOk &&
           std::string(data.name) == "SECRET.COM" && data.size == 1 &&
           readAll(data.found, "C:\\D\\SECRET.COM", &rc).empty() &&
           rc == host::kErrAccessDenied &&
           host::findClose(search) == host::kOk;
  }));
}

}  // namespace
