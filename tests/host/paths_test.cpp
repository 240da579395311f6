// Drive map, current drive and directories, and DOS path translation.
#include <unistd.h>

#include "host/host.h"
#include "tests/host/tree.h"
#include "tests/support/console_sink.h"

namespace {

using hosttest::MappedTree;

class Paths : public MappedTree {};

TEST_F(Paths, MalformedDriveEntriesAreReportedOnceAndIgnored) {
  tree.mkdir("f");
  support::ConsoleSink sink(STDERR_FILENO);
  map("C={root};BAD;1=/x;D=rel;E={root},bogus;C=/other;;F={root}/f,ro,net,label=DISK1");
  // Queries after the map was read report nothing again.
  EXPECT_TRUE(host::driveExists(3));
  // Drives 4 and 5 (D: and E:) stay unmapped because their only entries were rejected.
  EXPECT_FALSE(host::driveExists(4));
  EXPECT_FALSE(host::driveExists(5));
  // Each rejected entry appears exactly once, in the order it was written.
  std::string err = sink.take();
  EXPECT_EQ(err,
            "VELTRA_DRIVES: ignoring malformed entry \"BAD\"\n"
            "VELTRA_DRIVES: ignoring malformed entry \"1=/x\"\n"
            "VELTRA_DRIVES: ignoring malformed entry \"D=rel\"\n"
            "VELTRA_DRIVES: ignoring malformed entry \"E=" +
                tree.root() +
                ",bogus\"\n"
                "VELTRA_DRIVES: ignoring malformed entry \"C=/other\"\n");
  char out[64];
  ASSERT_EQ(host::hostPath("C:\\", out, sizeof out), host::kOk);
  EXPECT_EQ(std::string(out), tree.root());  // the first C= entry counts
  // Drive 6 is F:, whose ro, net and label options are checked here. C: had no options, so it is
  // neither a network drive nor labelled.
  EXPECT_TRUE(host::driveIsWriteProtected(6));
  EXPECT_TRUE(host::driveIsNetwork(6));
  EXPECT_FALSE(host::driveIsNetwork(3));
  ASSERT_TRUE(host::driveLabel(6, out, sizeof out));
  EXPECT_STREQ(out, "DISK1");
  ASSERT_TRUE(host::driveLabel(3, out, sizeof out));
  // A mapped drive with no label still succeeds and gives an empty string. Only the unmapped drive
  // 4 makes driveLabel return false.
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(host::driveLabel(4, out, sizeof out));
  // A 4-byte buffer takes three characters of DISK1 plus the terminator, so the label is cut to
  // DIS rather than failing.
  ASSERT_TRUE(host::driveLabel(6, out, 4));
  EXPECT_STREQ(out, "DIS");
}

TEST_F(Paths, WithoutMapDriveCIsTheHostRoot) {
  // Clearing the variable is followed by reloadDriveMap, so the host layer rereads the now empty
  // setting.
  unsetenv("VELTRA_DRIVES");
  host::reloadDriveMap();
  char out[host::kMaxPath + 1];
  ASSERT_EQ(host::hostPath("C:\\", out, sizeof out), host::kOk);
  EXPECT_STREQ(out, "/");
  // With no map, C: is the only one of the 26 drives, and its directory is the host root.
  for (int d = 1; d <= 26; ++d) EXPECT_EQ(host::driveExists(d), d == 3) << d;
  EXPECT_EQ(host::currentDrive(), 3);
}

TEST_F(Paths, CurrentDriveAndDirectoriesStartFromTheWorkingDirectory) {
  tree.mkdir("d/Sub");
  tree.mkdir("Top");
  // The working directory {root}/d/Sub lies under both C: ({root}) and D: ({root}/d). D: wins
  // because its directory is longer, and Sub becomes its current directory.
  map("C={root};D={root}/d", "d/Sub");
  EXPECT_EQ(host::currentDrive(), 4);  // the longest matching drive directory
  char out[64];
  ASSERT_EQ(host::currentDirectory(4, out, sizeof out), host::kOk);
  EXPECT_STREQ(out, "Sub");
  // C: starts at its root even though the working directory lies below it: only the chosen drive
  // takes its directory from there.
  ASSERT_EQ(host::currentDirectory(3, out, sizeof out), host::kOk);
  EXPECT_STREQ(out, "");
  // A name with no drive and no leading backslash joins the current drive's directory, so D: and
  // Sub give D:\Sub\x.txt.
  EXPECT_EQ(full("x.txt"), "D:\\Sub\\x.txt");

  // Changing C:'s directory leaves the current drive alone.
  EXPECT_EQ(host::changeDirectory("C:\\top"), host::kOk);
  EXPECT_EQ(host::currentDrive(), 4);
  // The typed top matched the host directory Top, and C:'s directory keeps the host's spelling.
  EXPECT_EQ(full("C:x.txt"), "C:\\Top\\x.txt");
  EXPECT_EQ(host::setCurrentDrive(3), host::kOk);
  EXPECT_EQ(full("x.txt"), "C:\\Top\\x.txt");
  // A leading backslash starts at the root of the current drive, ignoring its directory.
  EXPECT_EQ(full("\\x.txt"), "C:\\x.txt");
  // Drive 5 is not mapped, so the current drive stays C:.
  EXPECT_EQ(host::setCurrentDrive(5), host::kErrInvalidDrive);

  // A missing directory and a regular file give the same error. Neither changes C:'s directory, as
  // the Top read back below shows.
  EXPECT_EQ(host::changeDirectory("C:\\NONE"), host::kErrPathNotFound);
  tree.write("file");
  EXPECT_EQ(host::changeDirectory("C:\\FILE"), host::kErrPathNotFound);
  ASSERT_EQ(host::currentDirectory(3, out, sizeof out), host::kOk);
  EXPECT_STREQ(out, "Top");
  // Top needs four bytes with its terminator, so a 3-byte buffer fails instead of truncating.
  EXPECT_EQ(host::currentDirectory(3, out, 3), host::kErrFilenameTooLong);
  EXPECT_EQ(host::currentDirectory(5, out, sizeof out), host::kErrInvalidDrive);
}

TEST_F(Paths, FullPathResolvesCaseDotsAndRelativeForms) {
  tree.write("ARCHIVE/Games/X.EXE");
  map("C={root}", "ARCHIVE");
  // Existing parts take the host's case and missing parts keep the typed case. Dot-dots stop at
  // the drive's root, and doubled separators or slashes act as single backslashes. Wildcards pass
  // through, and a host path under C: becomes a C: path, while one outside every drive stays a
  // normalized host path.
  struct Row {
    std::string in, out;
  } rows[] = {
      {"C:\\archive\\games\\x.exe", "C:\\ARCHIVE\\Games\\X.EXE"},
      {"c:/archive/GAMES/", "C:\\ARCHIVE\\Games"},
      {"games\\x.exe", "C:\\ARCHIVE\\Games\\X.EXE"},
      {"C:games", "C:\\ARCHIVE\\Games"},
      {"C:", "C:\\ARCHIVE"},
      {".", "C:\\ARCHIVE"},
      {"\\archive\\.\\games\\..\\..\\..\\New.Txt", "C:\\New.Txt"},
      {"..\\..\\..", "C:\\"},
      {"C:\\\\archive\\\\games", "C:\\ARCHIVE\\Games"},
      {"C:\\ARCHIVE\\*.EXE", "C:\\ARCHIVE\\*.EXE"},
      {"C:\\none\\games\\x.exe", "C:\\none\\games\\x.exe"},
      {"{root}/ARCHIVE/Games/X.EXE", "C:\\ARCHIVE\\Games\\X.EXE"},
      {"{root}/archive/games", "C:\\ARCHIVE\\Games"},
      {"/veltra-nowhere/a/../b", "/veltra-nowhere/b"},
      {"Q:\\X", "error 15"},
      {"C:\\A:B", "error 123"},
      {"", "error 123"},
  };
  for (const Row& row : rows) {
    std::string in = row.in;
    // Rows starting with the six characters of {root} have them replaced by the tree's host path.
    if (in.rfind("{root}", 0) == 0) in = tree.root() + in.substr(6);
    EXPECT_EQ(full(in.c_str()), row.out) << row.in;
  }
}

TEST_F(Paths, FirstCaseVariantInByteOrderWins) {
  tree.write("b.txt", "lower");
  tree.write("B.txt", "mixed");
  tree.write("B.TXT", "upper");
  map("C={root}");
  // In byte order B.TXT sorts before B.txt (T is 0x54, t is 0x74), and both sort before b.txt (B
  // is 0x42, b is 0x62). So any spelling resolves to B.TXT.
  EXPECT_EQ(full("C:\\b.txt"), "C:\\B.TXT");
  char out[host::kMaxPath + 1];
  ASSERT_EQ(host::hostPath("c:\\B.tXt", out, sizeof out), host::kOk);
  EXPECT_EQ(std::string(out), tree.path("B.TXT"));
  // A host path names exactly the file typed.
  EXPECT_EQ(full(tree.path("b.txt").c_str()), "C:\\b.txt");
}

// With exact names on (a walk), a name spelled as a host name spells it
// names that entry at every level; other spellings keep the first case
// variant, and turning them off restores the rule.
TEST_F(Paths, ExactNamesNameTheEntrySpelled) {
  tree.write("DIR/b.txt", "DIR/b");
  tree.write("DIR/B.TXT", "DIR/B");
  tree.write("dir/b.txt", "dir/b");
  tree.write("dir/B.TXT", "dir/B");
  map("C={root}");
  // normal is the entry chosen by first byte order; exact is the one chosen with exact names on.
  // Dir and B.txt match no host name exactly, so they fall back to DIR and B.TXT. A missing last
  // part keeps its typed spelling under whichever directory was chosen.
  struct Row {
    const char* path;
    const char* normal;
    const char* exact;
  } rows[] = {
      {"C:\\dir\\b.txt", "DIR/B.TXT", "dir/b.txt"}, {"C:\\dir\\B.TXT", "DIR/B.TXT", "dir/B.TXT"},
      {"C:\\DIR\\b.txt", "DIR/B.TXT", "DIR/b.txt"}, {"C:\\Dir\\B.txt", "DIR/B.TXT", "DIR/B.TXT"},
      {"C:\\dir\\none", "DIR/none", "dir/none"},
  };
  char out[host::kMaxPath + 1];
  // The mode is switched off again after being on, so the last pass checks that the normal results
  // return.
  for (bool exact : {false, true, false}) {
    host::setExactNames(exact);
    for (const Row& row : rows) {
      EXPECT_EQ(host::hostPath(row.path, out, sizeof out), host::kOk);
      EXPECT_EQ(std::string(out), tree.path(exact ? row.exact : row.normal)) << row.path;
    }
  }
}

TEST_F(Paths, ChangesMadeBesideTheLayerAreSeenAtOnce) {
  map("C={root}");
  host::PathInfo info;
  // Each name is looked up while absent, then written straight into the tree, so a result kept
  // from the first lookup would make the second one fail.
  for (int i = 0; i < 20; ++i) {
    std::string name = "F" + std::to_string(i);
    EXPECT_EQ(host::queryPathInfo(("C:\\" + name).c_str(), &info), host::kErrFileNotFound);
    tree.write(name);
    EXPECT_EQ(host::queryPathInfo(("C:\\" + name).c_str(), &info), host::kOk) << name;
  }
}

TEST_F(Paths, NamesThatCannotBeDosNamesAreNeverFound) {
  tree.write("a\\b", "hidden");
  tree.write("a", "plain");
  tree.write("c:d");
  map("C={root}");
  host::PathInfo info;
  // A colon makes the typed name invalid as a DOS name.
  EXPECT_EQ(host::queryPathInfo("C:\\c:d", &info), host::kErrInvalidName);
  // Here a is the plain file, so the backslash splits the path at a non-directory. The host file
  // named a\b cannot be reached this way.
  EXPECT_EQ(host::queryPathInfo("C:\\a\\b", &info), host::kErrPathNotFound);
  // Typed as a host path, a backslash inside the last name is rejected as invalid.
  EXPECT_EQ(host::queryPathInfo((tree.root() + "/a\\b").c_str(), &info), host::kErrInvalidName);
}

TEST_F(Paths, PathsLongerThanTheLimitOrTheBufferFail) {
  map("C={root}");
  // The drive prefix plus kMaxPath letters is three characters over the limit, and each of the
  // four entry points below rejects it the same way.
  std::string longPath = "C:\\" + std::string(host::kMaxPath, 'A');
  char out[host::kMaxPath + 1];
  host::PathInfo info;
  host::FindHandle find;
  host::FindData data;
  host::FileHandle file;
  EXPECT_EQ(host::fullPath(longPath.c_str(), out, sizeof out), host::kErrFilenameTooLong);
  EXPECT_EQ(host::queryPathInfo(longPath.c_str(), &info), host::kErrFilenameTooLong);
  EXPECT_EQ(host::findFirst(longPath.c_str(), 0, &find, &data), host::kErrFilenameTooLong);
  EXPECT_EQ(host::openFile(longPath.c_str(), host::Access::kRead, host::Share::kDenyNone,
                           host::Create::kOpenExisting, &file),
            host::kErrFilenameTooLong);
  // A relative path that becomes too long against the current directory.
  std::string dir(250, 'D');
  tree.mkdir(dir + "/" + dir);
  // The current directory of two 250-character names is accepted, so the failure below comes only
  // from joining 20 more characters to it.
  ASSERT_EQ(host::changeDirectory(("C:\\" + dir + "\\" + dir).c_str()), host::kOk);
  EXPECT_EQ(host::fullPath(std::string(20, 'N').c_str(), out, sizeof out),
            host::kErrFilenameTooLong);
  // The caller's buffer: the text and its terminator must fit.
  EXPECT_EQ(host::fullPath("C:\\AB", out, 5), host::kErrFilenameTooLong);
  // C:\AB is five characters, so six bytes is the smallest buffer that fits.
  EXPECT_EQ(host::fullPath("C:\\AB", out, 6), host::kOk);
  EXPECT_STREQ(out, "C:\\AB");
}

TEST_F(Paths, DosPathOfTakesTheLongestDriveDirectory) {
  tree.mkdir("d");
  map("C={root};D={root}/d");
  // A host path under both C: and D: takes D:, the longer directory. Dots are resolved before
  // matching, so {root}/./d/../e lands on C:. {root}2 shares the root's text but not its
  // directory, so it gives error 3 like a path outside every drive.
  struct Row {
    std::string in, out;
  } rows[] = {
      {"{root}/Dir/x.exe", "C:\\Dir\\x.exe"},
      {"{root}/d/x", "D:\\x"},
      {"{root}/d", "D:\\"},
      {"{root}/./d/../e", "C:\\e"},
      {"{root}2/y", "error 3"},
      {"/veltra-nowhere", "error 3"},
      {"{root}/a:b", "error 123"},
  };
  for (const Row& row : rows) {
    std::string in = tree.root() + row.in.substr(6);
    // Rows not starting with {root} are used as written.
    if (row.in.rfind("{root}", 0) != 0) in = row.in;
    char out[host::kMaxPath + 1];
    int rc = host::dosPathOf(in.c_str(), out, sizeof out);
    // Failures are written as "error" plus the code, so one column holds both kinds of outcome.
    EXPECT_EQ(rc == host::kOk ? std::string(out) : "error " + std::to_string(rc), row.out)
        << row.in;
  }
}

// Paths typed as Linux paths, resolved as far as they exist (links on the
// way followed); from a working directory outside every drive a relative
// object is taken from there too, inside one it stays a DOS path.
TEST_F(Paths, TypedPathsAreResolvedAsFarAsTheyExist) {
  tree.write("c/DIR/F.COM");
  // alias is a link to c, so the resolved paths below show the link followed.
  ASSERT_EQ(symlink(tree.path("c").c_str(), tree.path("alias").c_str()), 0);
  map("C={root}/c");
  using host::TypedPath;
  struct Row {
    // kind tells how far the path exists: the whole object, a pattern or new name in an existing
    // directory, or a missing directory. A path under no drive that does not exist gives kNone, as
    // both /veltra-nowhere rows show.
    std::string in;
    TypedPath kind;
    std::string out;
  } rows[] = {
      {"{root}/alias/DIR/F.COM", TypedPath::kExisting, "{root}/c/DIR/F.COM"},
      {"/", TypedPath::kExisting, "/"},
      {"{root}/alias/DIR/*.COM", TypedPath::kPattern, "{root}/c/DIR/*.COM"},
      {"{root}/alias/DIR/NEW.TXT", TypedPath::kInDirectory, "{root}/c/DIR/NEW.TXT"},
      {"{root}/alias//NODIR/X.COM", TypedPath::kMissing, "{root}/c/NODIR/X.COM"},
      {"/veltra-nowhere/x", TypedPath::kNone, ""},
      {"/veltra-nowhere", TypedPath::kNone, ""},
      {"c/DIR", TypedPath::kExisting, "{root}/c/DIR"},
  };
  for (const Row& row : rows) {
    // out is zeroed so it is a valid string even if nothing is written. It is only compared when
    // kind is not kNone.
    char out[4096] = {};
    TypedPath kind = host::resolveTypedPath(support::withRoot(row.in, tree.root()).c_str(), out,
                                            sizeof out);
    EXPECT_EQ(static_cast<int>(kind), static_cast<int>(row.kind)) << row.in;
    if (kind != TypedPath::kNone) {
      EXPECT_EQ(out, support::withRoot(row.out, tree.root())) << row.in;
    }
  }
  char out[4096];
  // The working directory is the tree root, outside C:'s {root}/c, so relative names are taken
  // from it as host paths, whether or not they exist.
  ASSERT_TRUE(host::typedObjectPath("c/DIR", out, sizeof out));
  EXPECT_EQ(out, tree.path("c/DIR"));
  ASSERT_TRUE(host::typedObjectPath("nothing", out, sizeof out));
  EXPECT_EQ(out, tree.path("nothing"));
  // A drive letter makes the text a DOS path rather than a typed object.
  EXPECT_FALSE(host::typedObjectPath("C:DIR", out, sizeof out));
  // Now the working directory is inside C:, so a relative name stays a DOS path and
  // typedObjectPath declines it.
  map("C={root}/c", "c");
  EXPECT_FALSE(host::typedObjectPath("DIR", out, sizeof out));
}

TEST_F(Paths, SearchPathTakesTheFirstDirectoryHoldingTheFile) {
  tree.write("BIN/TOOL.COM");
  tree.write("OTHER/tool.com");
  tree.mkdir("DIRS/TOOL.COM");
  map("C={root}");
  char out[host::kMaxPath + 1];
  // NONE is missing, DIRS holds a directory (not a file) named TOOL.COM, and the empty entry is
  // skipped. So C:\bin\, with its trailing backslash, is the first entry holding the file, and the
  // answer uses the host's spelling.
  std::string list = "C:\\NONE;C:\\DIRS;;C:\\bin\\;" + tree.path("OTHER");
  ASSERT_EQ(host::searchPath(list.c_str(), "tool.com", out, sizeof out), host::kOk);
  EXPECT_STREQ(out, "C:\\BIN\\TOOL.COM");
  // A host directory under C: in the list is reported as a DOS path, keeping the file's own lower
  // case.
  list = "C:\\DIRS;" + tree.path("OTHER");
  ASSERT_EQ(host::searchPath(list.c_str(), "TOOL.COM", out, sizeof out), host::kOk);
  EXPECT_STREQ(out, "C:\\OTHER\\tool.com");
  EXPECT_EQ(host::searchPath("C:\\BIN", "none.com", out, sizeof out), host::kErrFileNotFound);
}

TEST_F(Paths, ProgramPathComesFromTheRunningExecutable) {
  char exe[4096];
  // One byte is held back for the terminator, which readlink does not write.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  // Under no mapped drive: the host path, which the other calls accept.
  map("C={root}");
  char out[host::kMaxPath + 1];
  // The executable lies outside C:'s tree, so programPath gives its host path unchanged.
  ASSERT_EQ(host::programPath(out, sizeof out), host::kOk);
  EXPECT_STREQ(out, exe);
  host::FileHandle file;
  ASSERT_EQ(host::openFile(out, host::Access::kRead, host::Share::kDenyNone,
                           host::Create::kOpenExisting, &file),
            host::kOk);
  char magic[4];
  size_t got = 0;
  // Reading the ELF magic confirms that the host path opened the executable itself.
  EXPECT_EQ(host::readFile(file, magic, 4, &got), host::kOk);
  EXPECT_EQ(std::string(magic, got),
            "\x7f"
            "ELF");
  EXPECT_EQ(host::closeFile(file), host::kOk);
  // Under the default map: a DOS path on C:.
  unsetenv("VELTRA_DRIVES");
  host::reloadDriveMap();
  ASSERT_EQ(host::programPath(out, sizeof out), host::kOk);
  std::string expected = std::string("C:") + exe;
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(std::string(out), expected);
}

}  // namespace
