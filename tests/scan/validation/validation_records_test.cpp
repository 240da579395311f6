// Adding and removing records in real files: the header's size fields,
// refusals, and files that come back byte for byte with their times, mode
// and attributes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/scan/validation/validation_support.h"

namespace {

using namespace valtest;
using scan::ChangeResult;
using Items = std::vector<std::string>;

class ValidationRecords : public ValidationTree {
 protected:
  size_t files_in_tree() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tree.root())) n += e.is_regular_file();
    return n;
  }
};

struct Program {
  const char* label;
  Bytes content;
};

std::vector<Program> programs() {
  return {
      {"com", body(700)},
      {"three bytes", body(3)},
      {"exe, image = file", exe(1300, 1300)},
      {"exe with overlay", exe(1300, 1024)},
      {"specimen clean.com", specimen("clean.com")},
      {"specimen exeapp.exe", specimen("exeapp.exe")},
  };
}

// /AV or /AG, then /CV or /CG, then /RV: the file is its original again,
// with its exact times, mode and DOS attributes.
TEST_F(ValidationRecords, AddCheckRemoveGivesTheOriginalBack) {
  for (const Program& p : programs()) {
    ASSERT_FALSE(p.content.empty()) << p.label;
    for (bool recovery : {false, true}) {
      SCOPED_TRACE(std::string(p.label) + (recovery ? " /AG" : " /AV"));
      put("P.EXE", p.content);
      const std::string host = tree.path("P.EXE");
      ASSERT_EQ(chmod(host.c_str(), 0604), 0);
      const bool xattrs = setxattr(host.c_str(), "user.DOSATTRIB", "0x21", 4, 0) == 0;
      const struct timespec times[2] = {{1500000000, 111}, {1600000000, 222}};
      ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);

      ASSERT_EQ(add("P.EXE", recovery), ChangeResult::kAdded);
      const Bytes added = get("P.EXE");
      const size_t a = recovery ? 52 : 10;
      ASSERT_EQ(added.size(), p.content.size() + a);
      // A header that stated the file's length counts the record too;
      // one with overlay data behind its image keeps its values.
      const int64_t before = scan::exe_image_size(p.content.data(), p.content.size());
      const int64_t n = static_cast<int64_t>(p.content.size());
      EXPECT_EQ(scan::exe_image_size(added.data(), added.size()),
                before == n ? n + static_cast<int64_t>(a) : before);
      EXPECT_EQ(add("P.EXE", recovery), ChangeResult::kUnchanged);
      EXPECT_EQ(get("P.EXE"), added);
      const scan::ValidationCheck c = check("P.EXE", recovery);
      EXPECT_TRUE(c.found);
      EXPECT_EQ(c.extension, recovery);
      EXPECT_EQ(items(c.differences), Items{});

      ASSERT_EQ(remove("P.EXE"), ChangeResult::kRemoved);
      EXPECT_EQ(get("P.EXE"), p.content);
      struct stat st {};
      ASSERT_EQ(stat(host.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0604u);
      EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
      EXPECT_EQ(st.st_mtim.tv_nsec, 222);
      char value[8] = {};
      if (xattrs) {
        EXPECT_EQ(getxattr(host.c_str(), "user.DOSATTRIB", value, sizeof value), 4);
      }
      EXPECT_EQ(files_in_tree(), 1u);
    }
  }
}

TEST_F(ValidationRecords, RemovalRefusesAGrownFileAndDropsRepeatedRecords) {
  const Bytes original = exe(900, 900);
  put("G.EXE", original);
  ASSERT_EQ(add("G.EXE", false), ChangeResult::kAdded);
  Bytes grown = get("G.EXE");
  grown.push_back(0x90);
  put("G.EXE", grown);
  EXPECT_EQ(remove("G.EXE"), ChangeResult::kGrown);
  EXPECT_EQ(get("G.EXE"), grown);

  // The same record twice at the end: one is dropped, then the other goes.
  put("D.EXE", original);
  ASSERT_EQ(add("D.EXE", false), ChangeResult::kAdded);
  Bytes doubled = get("D.EXE");
  doubled.insert(doubled.end(), doubled.end() - 10, doubled.end());
  put("D.EXE", doubled);
  EXPECT_EQ(remove("D.EXE"), ChangeResult::kRemoved);
  EXPECT_EQ(get("D.EXE"), original);
}

// /AG over a plain record replaces it by one with the extension; the
// header then counts the 52 bytes.
TEST_F(ValidationRecords, RecoveryDataReplaceAPlainRecord) {
  const Bytes original = exe(2000, 2000);
  put("R.EXE", original);
  ASSERT_EQ(add("R.EXE", false), ChangeResult::kAdded);
  ASSERT_EQ(add("R.EXE", true), ChangeResult::kAdded);
  const Bytes now = get("R.EXE");
  ASSERT_EQ(now.size(), 2052u);
  EXPECT_EQ(scan::exe_image_size(now.data(), now.size()), 2052);
  const scan::ValidationCheck c = check("R.EXE", true);
  EXPECT_TRUE(c.extension);
  EXPECT_EQ(items(c.differences), Items{});
  EXPECT_EQ(add("R.EXE", true), ChangeResult::kUnchanged);
  ASSERT_EQ(remove("R.EXE"), ChangeResult::kRemoved);
  EXPECT_EQ(get("R.EXE"), original);
}

// Files whose header removal could not give back as it was stay unvalidated.
TEST_F(ValidationRecords, HeadersThatWouldNotComeBackAreLeftAlone) {
  struct Row {
    const char* label;
    Bytes content;
    bool recovery;
  } rows[] = {
      {"states n + 10", exe(1000, 1010), false},
      {"states n + 52", exe(1000, 1052), true},
      {"last page stated as 512", exe(1024, 1024, 512), false},
  };
  for (const Row& row : rows) {
    put("H.EXE", row.content);
    EXPECT_EQ(add("H.EXE", row.recovery), ChangeResult::kHeaderUnsuitable) << row.label;
    EXPECT_EQ(get("H.EXE"), row.content) << row.label;
  }
  // n + 52 under /AV is no obstacle: removal compares with n + 10.
  put("H.EXE", exe(1000, 1052));
  EXPECT_EQ(add("H.EXE", false), ChangeResult::kAdded);
}

TEST_F(ValidationRecords, FilesNotToValidate) {
  put("E.COM", Bytes{});
  EXPECT_EQ(add("E.COM", false), ChangeResult::kUnchanged);
  EXPECT_EQ(tree.read("E.COM"), "");
  put("M.COM", body(50));
  scan::AddRequest modified;
  modified.modified = true;
  EXPECT_EQ(add("M.COM", false, modified), ChangeResult::kModified);
  scan::ExceptionList list;
  list.entries.push_back({scan::ExceptionList::kName, "M.COM"});
  scan::AddRequest excepted;
  excepted.exceptions = &list;
  excepted.directory = "C:\\";
  excepted.name = "m.com";
  EXPECT_EQ(add("M.COM", true, excepted), ChangeResult::kExcepted);
  EXPECT_EQ(get("M.COM"), body(50));
}

// A write that fails part way (the file size limit) leaves the original and
// no new file; a directory the user may not write refuses the change.
TEST_F(ValidationRecords, FailedWritesLeaveTheOriginal) {
  const Bytes original = body(20000);
  put("W.COM", original);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(add("W.COM", false) == ChangeResult::kWriteFailed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(get("W.COM"), original);
  EXPECT_EQ(files_in_tree(), 1u);

  put("RO/W.COM", original);
  support::giveToUnprivileged(tree.root());
  ASSERT_EQ(chmod(tree.path("RO").c_str(), 0555), 0);
  EXPECT_TRUE(support::asUnprivilegedUser(tree.root(), [&] {
    host::reloadDriveMap();
    return add("RO/W.COM", false) == ChangeResult::kRefused;
  }));
  chmod(tree.path("RO").c_str(), 0755);
  EXPECT_EQ(get("RO/W.COM"), original);
}

// Stamps are local times: the same file seen in another time zone has
// another stamp, and its recovery data report the change ("time").
TEST_F(ValidationRecords, AnotherTimeZoneShowsAsAChangedTime) {
  put("T.COM", body(400));
  const std::string host = tree.path("T.COM");
  const struct timespec times[2] = {{1592251200, 0}, {1592251200, 0}};  // 2020-06-15 20:00 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  const scan::FileStamps utc = stamps_in_zone(dos("T.COM"), "UTC0");
  const scan::FileStamps tokyo = stamps_in_zone(dos("T.COM"), "JST-9");
  EXPECT_NE(utc.date, tokyo.date);
  EXPECT_NE(utc.time, tokyo.time);
  put("T.COM", validated(body(400), true, utc));
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  scan::ValidationFacts f;
  f.program = true;
  f.recovery = true;
  f.stamps = tokyo;
  EXPECT_EQ(items(read_check(get("T.COM"), f).differences), Items{"time"});
  f.stamps = stamps_in_zone(dos("T.COM"), "UTC0");
  EXPECT_EQ(items(read_check(get("T.COM"), f).differences), Items{});
}

TEST(ValidationSystemFile, CodeOfTheWholeFile) {
  support::TempTree tree;
  const Bytes content = exe(600, 600);
  tree.write("COMMAND.COM", text(content));
  host::FileHandle h = -1;
  ASSERT_EQ(host::openFile(tree.path("COMMAND.COM").c_str(), host::Access::kRead,
                           host::Share::kDenyNone, host::Create::kOpenExisting, &h),
            host::kOk);
  scan::SystemFileCode code;
  ASSERT_TRUE(scan::system_file_code(h, {1, 2}, &code));
  host::closeFile(h);
  // The header is not adjusted: the code is that of the file as it stands.
  const Bytes expected = validated(content, true, {1, 2});
  scan::ValidationFacts f;
  f.program = true;
  f.recovery = true;
  f.stamps = {1, 2};
  const scan::ValidationCheck c = read_check(expected, f);
  EXPECT_EQ(code.crc12, c.crc12());
  EXPECT_TRUE(std::equal(code.extension, code.extension + 42, expected.begin() + 610));
}

}  // namespace
