// Files: open modes, sharing, input/output, and delete, move, make directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "host/internal.h"
#include "tests/host/tree.h"

namespace {

using host::Access;
using host::Create;
using host::Share;
using hosttest::MappedTree;

// Test fixture on MappedTree, whose `tree` holds the host files and whose `map` assigns drive
// letters to them; the only addition is a shorter open helper.
class Files : public MappedTree {
 protected:
  // Reorders host::openFile's arguments so that the share mode and the created flag, which most
  // tests leave alone, come last; by default nothing is denied and a null created pointer is
  // passed.
  int open(const char* path, Access access, Create create, host::FileHandle* handle,
           Share share = Share::kDenyNone, bool* created = nullptr) {
    return host::openFile(path, access, share, create, handle, created);
  }
};

TEST_F(Files, CreationModes) {
  // Drive C names the root of the test tree, so C:\F.DAT is the host file tree.path("F.DAT").
  map("C={root}");
  // Each row gives whether F.DAT exists before the open, then the expected return code, the
  // created flag and the file's contents after closing.
  struct Row {
    const char* name;
    Create create;
    bool exists;
    int rc;
    bool created;
    std::string content;  // afterwards
  } rows[] = {
      {"open existing, missing", Create::kOpenExisting, false, host::kErrFileNotFound, false, ""},
      {"open existing", Create::kOpenExisting, true, host::kOk, false, "old"},
      {"open or create, missing", Create::kOpenOrCreate, false, host::kOk, true, ""},
      {"open or create", Create::kOpenOrCreate, true, host::kOk, false, "old"},
      {"truncate", Create::kCreateOrTruncate, true, host::kOk, false, ""},
      {"truncate, missing", Create::kCreateOrTruncate, false, host::kOk, true, ""},
      {"create new", Create::kCreateNew, false, host::kOk, true, ""},
      {"create new, present", Create::kCreateNew, true, host::kErrFileExists, false, "old"},
  };
  // Each case starts without F.DAT; unlink of a missing file only returns an error, and that error
  // is ignored here.
  for (const Row& row : rows) {
    unlink(tree.path("F.DAT").c_str());
    if (row.exists) tree.write("F.DAT", "old");
    host::FileHandle handle = 0;
    // Starting from the opposite of the expected value means the created check can only pass if
    // openFile set the flag itself.
    bool created = !row.created;
    int rc = open("C:\\F.DAT", Access::kReadWrite, row.create, &handle, Share::kDenyNone, &created);
    EXPECT_EQ(rc, row.rc) << row.name;
    // A failed open leaves no handle to close; the rows "open existing, missing" and "create new,
    // present" stop here.
    if (rc != host::kOk) continue;
    EXPECT_EQ(created, row.created) << row.name;
    EXPECT_EQ(host::closeFile(handle), host::kOk);
    // Truncation empties "old", while open-existing and open-or-create on a present file keep it.
    EXPECT_EQ(tree.read("F.DAT"), row.content) << row.name;
  }
  host::FileHandle handle;
  // A missing directory on the way gives path-not-found, not file-not-found.
  EXPECT_EQ(open("C:\\NONE\\F.DAT", Access::kWrite, Create::kOpenOrCreate, &handle),
            host::kErrPathNotFound);
  tree.mkdir("DIR");
  // A directory opened as a file is refused with access denied.
  EXPECT_EQ(open("C:\\DIR", Access::kRead, Create::kOpenExisting, &handle), host::kErrAccessDenied);
}

TEST_F(Files, ReadWriteSeekAndSize) {
  tree.write("Data.Bin", "0123456789");
  map("C={root}");
  host::FileHandle handle;
  // The host file is Data.Bin and the DOS spelling DATA.BIN finds it, so the lookup ignores case.
  ASSERT_EQ(open("C:\\DATA.BIN", Access::kReadWrite, Create::kOpenExisting, &handle), host::kOk);
  char buffer[16] = {};
  size_t got = 0;
  uint64_t at = 0;
  // Seeking -4 from the end of the 10-byte file lands at 6, so the next read returns the last four
  // bytes, "6789".
  ASSERT_EQ(host::seekFile(handle, -4, host::Seek::kEnd, &at), host::kOk);
  EXPECT_EQ(at, 6u);
  ASSERT_EQ(host::readFile(handle, buffer, sizeof buffer, &got), host::kOk);
  EXPECT_EQ(std::string(buffer, got), "6789");
  // A read at the end succeeds with zero bytes; it is not an error.
  ASSERT_EQ(host::readFile(handle, buffer, sizeof buffer, &got), host::kOk);
  EXPECT_EQ(got, 0u);  // at the end
  ASSERT_EQ(host::seekFile(handle, 2, host::Seek::kBegin), host::kOk);
  size_t written = 0;
  ASSERT_EQ(host::writeFile(handle, "ab", 2, &written), host::kOk);
  EXPECT_EQ(written, 2u);
  // Writing "ab" at 2 leaves the position at 4, and seeking 10 from there gives 14, past the
  // 10-byte end.
  ASSERT_EQ(host::seekFile(handle, 10, host::Seek::kCurrent, &at), host::kOk);
  EXPECT_EQ(at, 14u);
  // Writing one byte at 14 makes the file 15 bytes long; bytes 10 to 13 were never written and
  // read back as zeros.
  ASSERT_EQ(host::writeFile(handle, "Z", 1, &written), host::kOk);
  uint64_t size = 0;
  ASSERT_EQ(host::fileSize(handle, &size), host::kOk);
  EXPECT_EQ(size, 15u);
  // 15 - 100 would be negative, so the seek is refused with kErrSeek.
  EXPECT_EQ(host::seekFile(handle, -100, host::Seek::kCurrent), host::kErrSeek);
  EXPECT_EQ(host::closeFile(handle), host::kOk);
  EXPECT_EQ(tree.read("Data.Bin"), std::string("01ab456789\0\0\0\0Z", 15));

  // Handles know their access; closed handles are gone.  A read at an
  // offset leaves the position after what it read, also past the end.
  ASSERT_EQ(open("C:\\DATA.BIN", Access::kRead, Create::kOpenExisting, &handle), host::kOk);
  // Reading two bytes at 12 returns two zeros from the gap and leaves the position at 14, so the
  // plain read that follows returns "Z".
  ASSERT_EQ(host::readFileAt(handle, 12, buffer, 2, &got), host::kOk);
  EXPECT_EQ(std::string(buffer, got), std::string("\0\0", 2));
  ASSERT_EQ(host::readFile(handle, buffer, 1, &got), host::kOk);
  EXPECT_EQ(std::string(buffer, got), "Z");
  // At 40 the read is past the 15-byte end: it gets nothing, yet the position still becomes 40.
  ASSERT_EQ(host::readFileAt(handle, 40, buffer, 2, &got), host::kOk);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(host::seekFile(handle, 0, host::Seek::kCurrent, &at), host::kOk);
  EXPECT_EQ(at, 40u);
  // The handle was opened for reading only, so writing is denied.
  EXPECT_EQ(host::writeFile(handle, "x", 1, &written), host::kErrAccessDenied);
  EXPECT_EQ(host::closeFile(handle), host::kOk);
  // Once closed, the handle value is rejected by every call, as is -1.
  EXPECT_EQ(host::closeFile(handle), host::kErrInvalidHandle);
  EXPECT_EQ(host::readFile(handle, buffer, 1, &got), host::kErrInvalidHandle);
  EXPECT_EQ(host::readFileAt(handle, 0, buffer, 1, &got), host::kErrInvalidHandle);
  EXPECT_EQ(host::fileSize(-1, &size), host::kErrInvalidHandle);

  // A new file keeps the case it was typed in.
  ASSERT_EQ(open("C:\\New.Txt", Access::kWrite, Create::kCreateNew, &handle), host::kOk);
  EXPECT_EQ(host::closeFile(handle), host::kOk);
  EXPECT_TRUE(hosttest::fs::exists(tree.path("New.Txt")));
}

// The size at the open stays what it was; reads go to the file's end as it
// is when they run, whether it grew or shrank after the open.
TEST_F(Files, SizeAtOpenAndReadsOfAFileThatChangesSize) {
  tree.write("GROW.BIN", "0123456789");
  map("C={root}");
  host::FileHandle handle;
  ASSERT_EQ(open("C:\\GROW.BIN", Access::kRead, Create::kOpenExisting, &handle), host::kOk);
  // The file grows to 16 bytes behind the handle's back, through the host.
  tree.write("GROW.BIN", "0123456789abcdef");
  uint64_t size = 0;
  // fileSizeAtOpen still reports the 10 bytes seen at the open, while fileSize reports the current
  // 16.
  ASSERT_EQ(host::fileSizeAtOpen(handle, &size), host::kOk);
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(host::fileSize(handle, &size), host::kOk);
  EXPECT_EQ(size, 16u);
  char buffer[32] = {};
  size_t got = 0;
  // Reading from 4 with a 32-byte buffer stops at the current end, 16, giving 12 bytes.
  ASSERT_EQ(host::readFileAt(handle, 4, buffer, sizeof buffer, &got), host::kOk);
  EXPECT_EQ(std::string(buffer, got), "456789abcdef");
  // After truncating to 6 bytes behind the handle, a read from 0 returns only six bytes.
  ASSERT_EQ(truncate(tree.path("GROW.BIN").c_str(), 6), 0);
  ASSERT_EQ(host::readFileAt(handle, 0, buffer, sizeof buffer, &got), host::kOk);
  EXPECT_EQ(std::string(buffer, got), "012345");
  EXPECT_EQ(host::closeFile(handle), host::kOk);
  EXPECT_EQ(host::fileSizeAtOpen(handle, &size), host::kErrInvalidHandle);
}

// Reads a whole (small) file through the layer; "error N" when it fails.
std::string readAll(const std::string& path) {
  host::FileHandle handle;
  int rc =
      host::openFile(path.c_str(), Access::kRead, Share::kDenyNone, Create::kOpenExisting, &handle);
  // Failures come back as text, so the table rows can compare success and error in one string.
  if (rc != host::kOk) return "error " + std::to_string(rc);
  // Only one read is made, so a file longer than 64 bytes comes back cut.
  char buffer[64];
  size_t got = 0;
  rc = host::readFile(handle, buffer, sizeof buffer, &got);
  // The handle is closed whether or not the read worked, and the close result is ignored.
  host::closeFile(handle);
  return rc == host::kOk ? std::string(buffer, got) : "error " + std::to_string(rc);
}

TEST_F(Files, OpeningTakesTheFirstCaseVariantAtEveryLevel) {
  // DIR and dir both exist, and DIR holds both b.txt and B.TXT; in every row a DOS path resolves
  // to the upper-case variant at each level.
  tree.write("DIR/X.TXT", "DIR/X");
  tree.write("dir/X.TXT", "dir/X");
  tree.write("DIR/b.txt", "DIR/b");
  tree.write("DIR/B.TXT", "DIR/B");
  tree.write("Mixed.Txt", "mixed");
  map("C={root}");
  struct Row {
    std::string path, content;
  } rows[] = {
      {"C:\\DIR\\X.TXT", "DIR/X"},
      {"C:\\dir\\X.TXT", "DIR/X"},  // an exact name below a later case variant
      {"C:\\DIR\\b.txt", "DIR/B"},
      {"C:\\DIR\\B.TXT", "DIR/B"},
      {"C:\\MIXED.TXT", "mixed"},
      {"C:\\mixed.txt", "mixed"},
      {tree.path("dir/X.TXT"), "dir/X"},  // a host path names its file exactly
      {tree.path("DIR/b.txt"), "DIR/b"},
      {"C:\\DIR\\NONE.TXT", "error 2"},
      {"C:\\NONE\\X.TXT", "error 3"},
      {"C:\\DIR\\X.TXT\\Y", "error 3"},
  };
  // Rows with tree.path are host paths, which skip case folding and name their file exactly.
  for (const Row& row : rows) EXPECT_EQ(readAll(row.path), row.content) << row.path;
}

// With exact names on, each file a search returns opens by the DOS path
// composed from it, beside its case variants (and a directory variant).
TEST_F(Files, ExactNamesOpenTheEntryASearchReturned) {
  // D holds LOWER.COM and lower.com, plus the file x.com beside a directory X.COM.
  tree.write("D/LOWER.COM", "LOWER");
  tree.write("D/lower.com", "lower");
  tree.write("D/x.com", "x");
  tree.mkdir("D/X.COM");
  map("C={root}");
  // setExactNames is global state and is switched off again before the last check.
  host::setExactNames(true);
  std::string read;
  host::FindHandle handle;
  host::FindData data;
  // The selection lacks kAttrDirectory, so the directory X.COM is not listed; each listed name is
  // read back through readAll.
  int rc = host::findFirst("C:\\D\\*", host::kFindOpensFiles, &handle, &data);
  for (; rc == host::kOk; rc = host::findNext(handle, &data)) {
    read += std::string(data.name) + "=" + readAll(std::string("C:\\D\\") + data.name) + ";";
  }
  host::findClose(handle);
  // Each name reads its own content: with exact names on, lower.com opens lower.com rather than
  // the upper-case variant.
  EXPECT_EQ(read, "LOWER.COM=LOWER;lower.com=lower;x.com=x;");
  // A name without wildcards lists the entry it spells.
  EXPECT_EQ(host::findFirst("C:\\D\\lower.com", 0, &handle, &data), host::kOk);
  EXPECT_STREQ(data.name, "lower.com");
  EXPECT_EQ(host::findNext(handle, &data), host::kErrNoMoreFiles);
  host::findClose(handle);
  host::setExactNames(false);
  // With exact names off, the same path resolves to LOWER.COM again.
  EXPECT_EQ(readAll("C:\\D\\lower.com"), "LOWER");
}

TEST_F(Files, NoLinkIsFollowedOnTheWayToAFile) {
  tree.write("REAL/F.TXT", "f");
  tree.write("REAL/SUB/G.TXT", "g");
  // LINKDIR is a relative link at the root to REAL, and SUBLINK an absolute link to REAL/SUB.
  ASSERT_EQ(symlink("REAL", tree.path("LINKDIR").c_str()), 0);
  ASSERT_EQ(symlink(tree.path("REAL/SUB").c_str(), tree.path("REAL/SUBLINK").c_str()), 0);
  map("C={root}");
  for (std::string path :
       {std::string("C:\\LINKDIR\\F.TXT"), std::string("C:\\REAL\\SUBLINK\\G.TXT"),
        tree.path("LINKDIR/F.TXT"), tree.path("REAL/SUBLINK/G.TXT")}) {
    // DOS paths and host paths through either link all give path-not-found, while the real path
    // below reads "g".
    EXPECT_EQ(readAll(path), "error 3") << path;
  }
  EXPECT_EQ(readAll("C:\\REAL\\SUB\\G.TXT"), "g");
}

TEST_F(Files, EachHandleKeepsItsOwnPosition) {
  tree.write("F.DAT", "0123456789");
  map("C={root}");
  host::FileHandle a, b;
  ASSERT_EQ(open("C:\\F.DAT", Access::kReadWrite, Create::kOpenExisting, &a), host::kOk);
  ASSERT_EQ(open("C:\\F.DAT", Access::kRead, Create::kOpenExisting, &b), host::kOk);
  char buffer[16];
  size_t got = 0;
  // a reads 4 bytes, then 2 more, getting "45"; b's single 2-byte read leaves b at 2, unaffected
  // by a.
  ASSERT_EQ(host::readFile(a, buffer, 4, &got), host::kOk);
  ASSERT_EQ(host::readFile(b, buffer, 2, &got), host::kOk);
  ASSERT_EQ(host::readFile(a, buffer, 2, &got), host::kOk);
  EXPECT_EQ(std::string(buffer, got), "45");
  uint64_t at = 0;
  ASSERT_EQ(host::seekFile(b, 0, host::Seek::kCurrent, &at), host::kOk);
  EXPECT_EQ(at, 2u);
  // The end is where the file ends now, also after it grew through another handle.
  ASSERT_EQ(host::seekFile(a, 5, host::Seek::kEnd), host::kOk);
  ASSERT_EQ(host::writeFile(a, "X", 1, nullptr), host::kOk);
  ASSERT_EQ(host::seekFile(b, -1, host::Seek::kEnd, &at), host::kOk);
  EXPECT_EQ(at, 15u);
  ASSERT_EQ(host::readFile(b, buffer, sizeof buffer, &got), host::kOk);
  EXPECT_EQ(std::string(buffer, got), "X");
  // A short read moves the position by what it read; past the end nothing is read.
  ASSERT_EQ(host::seekFile(b, 13, host::Seek::kBegin), host::kOk);
  ASSERT_EQ(host::readFile(b, buffer, sizeof buffer, &got), host::kOk);
  EXPECT_EQ(std::string(buffer, got), std::string("\0\0X", 3));
  // 16 + 100 = 116; seeking past the end is allowed, and reading there returns nothing.
  ASSERT_EQ(host::seekFile(b, 100, host::Seek::kCurrent, &at), host::kOk);
  EXPECT_EQ(at, 116u);
  ASSERT_EQ(host::readFile(b, buffer, sizeof buffer, &got), host::kOk);
  EXPECT_EQ(got, 0u);
  // A failed seek leaves the position alone.
  EXPECT_EQ(host::seekFile(b, INT64_MAX, host::Seek::kCurrent), host::kErrSeek);
  EXPECT_EQ(host::seekFile(b, -1, host::Seek::kBegin), host::kErrSeek);
  ASSERT_EQ(host::seekFile(b, 0, host::Seek::kCurrent, &at), host::kOk);
  EXPECT_EQ(at, 116u);
  EXPECT_EQ(host::closeFile(a), host::kOk);
  EXPECT_EQ(host::closeFile(b), host::kOk);
  // The result is 16 bytes: the original ten, five gap zeros at 10 to 14, and X.
  EXPECT_EQ(tree.read("F.DAT"), std::string("0123456789\0\0\0\0\0X", 16));
}

TEST_F(Files, ShareModesHoldAmongThisProcessHandles) {
  tree.write("F.DAT");
  map("C={root}");
  host::FileHandle first, second;
  // first denies writing, so a writer is refused, while a reader spelled in lower case is
  // accepted.
  ASSERT_EQ(open("C:\\F.DAT", Access::kRead, Create::kOpenExisting, &first, Share::kDenyWrite),
            host::kOk);
  EXPECT_EQ(open("C:\\F.DAT", Access::kWrite, Create::kOpenExisting, &second),
            host::kErrSharingViolation);
  ASSERT_EQ(open("C:\\f.dat", Access::kRead, Create::kOpenExisting, &second), host::kOk);
  EXPECT_EQ(host::closeFile(second), host::kOk);
  EXPECT_EQ(host::closeFile(first), host::kOk);

  // first writes and denies nothing; a second open that asks to deny writing conflicts with it,
  // and deleting the open file is refused too.
  ASSERT_EQ(open("C:\\F.DAT", Access::kReadWrite, Create::kOpenExisting, &first), host::kOk);
  // A new handle that denies writing cannot join one that writes.
  EXPECT_EQ(open("C:\\F.DAT", Access::kRead, Create::kOpenExisting, &second, Share::kDenyWrite),
            host::kErrSharingViolation);
  EXPECT_EQ(host::deleteFile("C:\\F.DAT"), host::kErrSharingViolation);
  EXPECT_EQ(host::closeFile(first), host::kOk);

  // kDenyReadWrite blocks even a plain reader; once that handle is closed, a read-write open
  // succeeds.
  ASSERT_EQ(open("C:\\F.DAT", Access::kRead, Create::kOpenExisting, &first, Share::kDenyReadWrite),
            host::kOk);
  EXPECT_EQ(open("C:\\F.DAT", Access::kRead, Create::kOpenExisting, &second),
            host::kErrSharingViolation);
  EXPECT_EQ(host::closeFile(first), host::kOk);
  ASSERT_EQ(open("C:\\F.DAT", Access::kReadWrite, Create::kOpenExisting, &second), host::kOk);
  EXPECT_EQ(host::closeFile(second), host::kOk);
}

TEST_F(Files, LinksFifosAndDevicesAreNeverOpened) {
  tree.write("target.txt", "keep");
  // link.txt points at target.txt, and fifo is a named pipe.
  ASSERT_EQ(symlink("target.txt", tree.path("link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0644), 0);
  map("C={root}");
  host::FileHandle handle;
  // The link opened for reading is not found; create-or-truncate on it is access denied, and the
  // target keeps "keep", so the truncation never reached it.
  EXPECT_EQ(open("C:\\LINK.TXT", Access::kRead, Create::kOpenExisting, &handle),
            host::kErrFileNotFound);
  EXPECT_EQ(open("C:\\link.txt", Access::kWrite, Create::kCreateOrTruncate, &handle),
            host::kErrAccessDenied);
  EXPECT_EQ(tree.read("target.txt"), "keep");
  // Neither call may wait for a writer on the FIFO.
  EXPECT_EQ(open("C:\\FIFO", Access::kRead, Create::kOpenExisting, &handle),
            host::kErrFileNotFound);
  EXPECT_EQ(open("C:\\fifo", Access::kRead, Create::kOpenOrCreate, &handle),
            host::kErrAccessDenied);
  // A host device path is refused as not found.
  EXPECT_EQ(open("/dev/null", Access::kRead, Create::kOpenExisting, &handle),
            host::kErrFileNotFound);
  // Deleting the link reports not found, and the link stays in place.
  EXPECT_EQ(host::deleteFile("C:\\LINK.TXT"), host::kErrFileNotFound);
  EXPECT_TRUE(hosttest::fs::is_symlink(tree.path("link.txt")));
}

TEST_F(Files, ReadOnlyFilesRefuseWritingAndDeletion) {
  tree.write("RO.TXT", "data");
  map("C={root}");
  // With mode 0444, writing, truncating and deleting are all denied and the content stays "data";
  // only a plain read succeeds.
  ASSERT_EQ(chmod(tree.path("RO.TXT").c_str(), 0444), 0);
  host::FileHandle handle;
  EXPECT_EQ(open("C:\\RO.TXT", Access::kWrite, Create::kOpenExisting, &handle),
            host::kErrAccessDenied);
  EXPECT_EQ(open("C:\\RO.TXT", Access::kRead, Create::kCreateOrTruncate, &handle),
            host::kErrAccessDenied);
  EXPECT_EQ(host::deleteFile("C:\\RO.TXT"), host::kErrAccessDenied);
  EXPECT_EQ(tree.read("RO.TXT"), "data");
  ASSERT_EQ(open("C:\\RO.TXT", Access::kRead, Create::kOpenExisting, &handle), host::kOk);
  EXPECT_EQ(host::closeFile(handle), host::kOk);
}

TEST_F(Files, NothingIsWrittenToAWriteProtectedDrive) {
  tree.write("A/F.TXT", "data");
  tree.mkdir("A/DIR");
  // A is mapped read-only to the subdirectory A; here 1 is the read-only A and 3 is C.
  map("C={root};A={root}/A,ro");
  EXPECT_TRUE(host::driveIsWriteProtected(1));
  EXPECT_FALSE(host::driveIsWriteProtected(3));
  host::FileHandle handle;
  // Every call that would change drive A returns kErrWriteProtect, including a read open that
  // would truncate.
  EXPECT_EQ(open("A:\\NEW.TXT", Access::kWrite, Create::kOpenOrCreate, &handle),
            host::kErrWriteProtect);
  EXPECT_EQ(open("A:\\F.TXT", Access::kReadWrite, Create::kOpenExisting, &handle),
            host::kErrWriteProtect);
  EXPECT_EQ(open("A:\\F.TXT", Access::kRead, Create::kCreateOrTruncate, &handle),
            host::kErrWriteProtect);
  EXPECT_EQ(host::deleteFile("A:\\F.TXT"), host::kErrWriteProtect);
  EXPECT_EQ(host::moveFile("A:\\F.TXT", "A:\\G.TXT"), host::kErrWriteProtect);
  EXPECT_EQ(host::makeDirectory("A:\\SUB"), host::kErrWriteProtect);
  EXPECT_EQ(tree.read("A/F.TXT"), "data");
  EXPECT_FALSE(hosttest::fs::exists(tree.path("A/NEW.TXT")));
  EXPECT_FALSE(hosttest::fs::exists(tree.path("A/SUB")));
  // Open-or-create with read access on an existing file succeeds, because nothing is created or
  // written.
  ASSERT_EQ(open("A:\\f.txt", Access::kRead, Create::kOpenOrCreate, &handle), host::kOk);
  EXPECT_EQ(host::closeFile(handle), host::kOk);
}

// setFileSize cuts a file open for writing, never one open for reading.
TEST_F(Files, SetFileSizeCutsAnOpenFile) {
  host::FileHandle handle;
  tree.write("CUT.TXT", "0123456789");
  map("C={root}");
  ASSERT_EQ(open("C:\\CUT.TXT", Access::kRead, Create::kOpenExisting, &handle), host::kOk);
  // The read-only handle may not change the size; the read-write handle below cuts the file from
  // 10 bytes to 4.
  EXPECT_EQ(host::setFileSize(handle, 4), host::kErrAccessDenied);
  EXPECT_EQ(host::closeFile(handle), host::kOk);
  ASSERT_EQ(open("C:\\CUT.TXT", Access::kReadWrite, Create::kOpenExisting, &handle), host::kOk);
  EXPECT_EQ(host::setFileSize(handle, 4), host::kOk);
  EXPECT_EQ(host::closeFile(handle), host::kOk);
  EXPECT_EQ(tree.read("CUT.TXT"), "0123");
}

// findData finds the runs a sparse file keeps; what lies between reads as
// zeros.  Skipped where the file system keeps no holes.
TEST_F(Files, FindDataPassesOverHoles) {
  // kMiB is 1048576.
  constexpr uint64_t kMiB = 1 << 20;
  tree.write("SPARSE.BIN", "DATA");
  const std::string path = tree.path("SPARSE.BIN");
  // truncate stretches the 4-byte file to 8 MiB without writing data, and MORE then goes at 4 MiB;
  // data lies only at 0 to 3 and 4 MiB to 4 MiB + 3.
  ASSERT_EQ(truncate(path.c_str(), 8 * kMiB), 0);
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(4 * kMiB);
    out.write("MORE", 4);
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // st_blocks counts 512-byte units; if a whole MiB or more is allocated, the file system filled
  // the holes, and the test is skipped.
  if (static_cast<uint64_t>(st.st_blocks) * 512 >= kMiB) GTEST_SKIP() << "no sparse files here";
  map("C={root}");
  host::FileHandle handle;
  ASSERT_EQ(open("C:\\SPARSE.BIN", Access::kRead, Create::kOpenExisting, &handle), host::kOk);
  // Both outputs start at 1, so the checks show that findData wrote them.
  uint64_t start = 1, end = 1;
  // The first run starts at 0 and ends at or after byte 4 but before 4 MiB; the exact end depends
  // on how the file system allocates.
  ASSERT_EQ(host::findData(handle, 0, &start, &end), host::kOk);
  EXPECT_EQ(start, 0u);
  EXPECT_GE(end, 4u);
  EXPECT_LT(end, 4 * kMiB);
  // Searching from the end of the first run skips the hole and lands on the run at 4 MiB.
  ASSERT_EQ(host::findData(handle, end, &start, &end), host::kOk);
  EXPECT_EQ(start, 4 * kMiB);
  EXPECT_GE(end, 4 * kMiB + 4);
  EXPECT_LT(end, 8 * kMiB);
  // Past the last run, start and end both equal the file size, 8 MiB.
  ASSERT_EQ(host::findData(handle, end, &start, &end), host::kOk);
  EXPECT_EQ(start, 8 * kMiB);
  EXPECT_EQ(end, 8 * kMiB);
  EXPECT_EQ(host::closeFile(handle), host::kOk);
}

TEST_F(Files, DeleteMoveAndMakeDirectory) {
  tree.write("SRC/F.TXT", "f");
  tree.write("SRC/G.TXT", "g");
  tree.mkdir("DST");
  tree.mkdir("d");
  // D maps to the subdirectory d, a second drive inside the same host tree.
  map("C={root};D={root}/d");
  // Lower-case source and target directory spellings resolve, and the new name keeps its typed
  // case, Moved.Txt.
  EXPECT_EQ(host::moveFile("C:\\src\\f.txt", "C:\\dst\\Moved.Txt"), host::kOk);
  EXPECT_EQ(tree.read("DST/Moved.Txt"), "f");
  // MOVED.TXT is a case variant of the existing Moved.Txt, so the move is denied and the source is
  // kept.
  EXPECT_EQ(host::moveFile("C:\\SRC\\G.TXT", "C:\\DST\\MOVED.TXT"), host::kErrAccessDenied);
  EXPECT_EQ(tree.read("SRC/G.TXT"), "g");
  // Moving between drives is refused as not the same device, even though both lie in one host
  // tree.
  EXPECT_EQ(host::moveFile("C:\\SRC\\G.TXT", "D:\\G.TXT"), host::kErrNotSameDevice);
  EXPECT_EQ(host::moveFile("C:\\SRC\\NONE", "C:\\X"), host::kErrFileNotFound);
  EXPECT_EQ(host::moveFile("C:\\SRC\\G.TXT", "C:\\NONE\\X"), host::kErrPathNotFound);
  // Renaming a file to a case variant of its own name is allowed and changes the host name.
  EXPECT_EQ(host::moveFile("C:\\SRC\\G.TXT", "C:\\SRC\\g.txt"), host::kOk);  // case only
  EXPECT_TRUE(hosttest::fs::exists(tree.path("SRC/g.txt")));
  EXPECT_FALSE(hosttest::fs::exists(tree.path("SRC/G.TXT")));
  EXPECT_EQ(host::moveFile("C:\\SRC", "C:\\DST\\SRC2"), host::kOk);  // a directory

  // After the case-only rename and the directory move, G.TXT resolves to the host file g.txt.
  EXPECT_EQ(host::deleteFile("C:\\DST\\SRC2\\G.TXT"), host::kOk);
  EXPECT_EQ(host::deleteFile("C:\\DST\\SRC2\\G.TXT"), host::kErrFileNotFound);
  EXPECT_EQ(host::deleteFile("C:\\NONE\\G.TXT"), host::kErrPathNotFound);
  // deleteFile refuses a directory.
  EXPECT_EQ(host::deleteFile("C:\\DST"), host::kErrAccessDenied);

  EXPECT_EQ(host::makeDirectory("C:\\DST\\New"), host::kOk);
  EXPECT_TRUE(hosttest::fs::is_directory(tree.path("DST/New")));
  // NEW is a case variant of the existing New, so it counts as present.
  EXPECT_EQ(host::makeDirectory("C:\\dst\\NEW"), host::kErrAccessDenied);
  EXPECT_EQ(host::makeDirectory("C:\\NONE\\NEW"), host::kErrPathNotFound);
  // The new directory is found at once by a case-insensitive lookup.
  host::PathInfo info;
  EXPECT_EQ(host::queryPathInfo("C:\\DST\\NEW", &info), host::kOk);
}

TEST_F(Files, TheHandleTableIsBounded) {
  tree.write("F.DAT");
  map("C={root}");
  // The vector named open hides the fixture's open method, so the calls go through this->open.
  std::vector<host::FileHandle> open;
  host::FileHandle handle;
  int rc = host::kOk;
  // The loop stops at 10000 so that an unbounded table cannot loop forever; failure is expected
  // after exactly kMaxOpenFiles handles.
  while (rc == host::kOk && open.size() < 10000) {
    rc = this->open("C:\\F.DAT", Access::kRead, Create::kOpenExisting, &handle);
    if (rc == host::kOk) open.push_back(handle);
  }
  EXPECT_EQ(rc, host::kErrTooManyOpenFiles);
  EXPECT_EQ(open.size(), static_cast<size_t>(host::detail::kMaxOpenFiles));
  for (host::FileHandle h : open) EXPECT_EQ(host::closeFile(h), host::kOk);
  // Closing every handle frees the slots, so a new open succeeds again.
  ASSERT_EQ(this->open("C:\\F.DAT", Access::kRead, Create::kOpenExisting, &handle), host::kOk);
  EXPECT_EQ(host::closeFile(handle), host::kOk);
}

}  // namespace
