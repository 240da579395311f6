// What sv may not change: files on a file system mounted read-only below a
// writable drive are only scanned, with the write-protected notice once per
// mount; a read-only infected file is moved with its attributes, or stays
// whole where it cannot be deleted.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace {

using namespace svscan;

const std::string kSvdata = std::string(VELTRA_BUILD_DIR) + "/tools/svdata/svdata";
const std::string kProtected = "Disk is write protected. Only scanning will be performed.\n";

// The specimen with a removal record, so /CLEAN goes as far as the repair.
const char kDataSource[] =
    "version 1.00\n"
    "virus 2 \"Specimen.Appender\"\n"
    "  file 0E 1F E8 00 00 5A 83 C2 0B B4 09 CD 21 E9\n"
    "  remove method=3 suffixLength=60 savedOffset=20 savedCount=3\n";

// A tmpfs mounted on a directory of the tree and, once filled, made
// read-only; unmounted when the object goes (before the tree).
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const std::string& dir) : dir_(dir) {
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~ReadOnlyMount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool makeReadOnly() {
    return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(SvReadOnly, FilesOnAReadOnlyMountAreOnlyScanned) {
  e2e::DriveTree tree;
  e2e::installCopy(tree, VELTRA_SV, "BIN", {});
  tree.write("BIN/data.vsrc", kDataSource);
  std::string command = "ASAN_OPTIONS=detect_leaks=0 " + kSvdata + " build --created " +
                        std::to_string(kClock) + " -o " + tree.path("BIN") + " " +
                        tree.path("BIN/data.vsrc");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  tree.mkdir("RO");
  tree.mkdir("MV");
  ReadOnlyMount mount(tree.path("RO"));
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.why();
  plant(tree, "appender.com", "RO/A.COM");
  plant(tree, "appender.com", "RO/B.COM");
  plant(tree, "clean.com", "RO/C.COM");
  ASSERT_TRUE(mount.makeReadOnly()) << std::strerror(errno);
  const std::string infected = specimenBytes("appender.com");

  const std::vector<std::vector<std::string>> writes = {
      {"/AV"}, {"/CLEAN"}, {"/DEL"}, {"/MOVE", "C:\\MV"}};
  for (const std::vector<std::string>& options : writes) {
    e2e::Run run;
    run.args = {"C:\\RO"};
    run.args.insert(run.args.end(), options.begin(), options.end());
    run.env = fixedClock();
    e2e::Result r = e2e::runProgram(tree.path("BIN/sv"), run, tree);
    SCOPED_TRACE(options[0] + "\n" + r.out);
    EXPECT_EQ(r.exitCode, 13);
    EXPECT_NE(r.out.find("C:\\RO\\A.COM\n\t Found the Specimen.Appender virus\n"), std::string::npos);
    EXPECT_NE(r.out.find("C:\\RO\\B.COM\n\t Found the Specimen.Appender virus\n"), std::string::npos);
    EXPECT_EQ(occurrences(r.out, kProtected), 1u);
    for (const char* wrong : {"Error", "Cannot open", "denied", "could not"})
      EXPECT_EQ(r.out.find(wrong), std::string::npos) << wrong;
    EXPECT_EQ(tree.read("RO/A.COM"), infected);
    EXPECT_EQ(tree.read("RO/B.COM"), infected);
    EXPECT_EQ(tree.read("RO/C.COM"), specimenBytes("clean.com"));
    EXPECT_FALSE(tree.exists("MV/C_"));
  }
}

const std::map<std::string, std::string> kQuarantine = {{"VELTRA_DRIVES", "C={root}/c;D={root}/d"}};

// Read-only and hidden: the copy is read-only and hidden too.
TEST(SvReadOnly, AReadOnlyInfectedFileIsMovedWithItsAttributes) {
  e2e::DriveTree tree;
  plant(tree, "appender.com", "c/F.COM");
  tree.mkdir("d/QUAR");
  const std::string source = tree.path("c/F.COM");
  ASSERT_EQ(setxattr(source.c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
  ASSERT_EQ(chmod(source.c_str(), 0444), 0);
  e2e::check(VELTRA_SV,
             scanCase("move", {"C:\\", "/MOVE", "D:\\QUAR"}, 13,
                      start() + found("C:\\F.COM", "Specimen.Appender") +
                          summary("C:\\*", 1, 1, 1) + elapsed(),
                      kQuarantine),
             tree);
  EXPECT_FALSE(tree.exists("c/F.COM"));
  const std::string copy = tree.path("d/QUAR/C_/F.COM");
  EXPECT_EQ(tree.read("d/QUAR/C_/F.COM"), specimenBytes("appender.com"));
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  char value[16] = {};
  EXPECT_EQ(getxattr(copy.c_str(), "user.DOSATTRIB", value, sizeof value - 1), 4);
  EXPECT_STREQ(value, "0x22");
}

// A file in a directory the user may not change cannot be deleted: the
// copy is taken back and the file stays as it was, a non-critical error.
TEST(SvReadOnly, AFileThatCannotBeDeletedIsNotMoved) {
  e2e::DriveTree tree;
  plant(tree, "appender.com", "c/IN/F.COM");
  tree.mkdir("d/QUAR");
  const std::string source = tree.path("c/IN/F.COM");
  ASSERT_EQ(chmod(source.c_str(), 0444), 0);
  ASSERT_EQ(chmod(tree.path("c/IN").c_str(), 0555), 0);
  checkUnprivileged(scanCase("kept", {"C:\\IN", "/MOVE", "D:\\QUAR"}, 13,
                             start() + found("C:\\IN\\F.COM", "Specimen.Appender") +
                                 lit("Access to file denied.\n") +
                                 summary("C:\\IN\\*", 1, 1, 1, 1) + elapsed(),
                             kQuarantine),
                    tree);
  chmod(tree.path("c/IN").c_str(), 0755);
  EXPECT_EQ(tree.read("c/IN/F.COM"), specimenBytes("appender.com"));
  struct stat st;
  ASSERT_EQ(stat(source.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_FALSE(tree.exists("d/QUAR/C_/IN/F.COM"));
}

}  // namespace
