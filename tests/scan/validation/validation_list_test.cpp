// The validation list file: created, checked and rewritten over runs of
// files handed to it as the scan would, its refusals and its damage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/scan/validation/validation_support.h"

namespace {

using namespace valtest;
using scan::ListResult;
using Items = std::vector<std::string>;

// Fixed stamps that every File carries unless a test changes them, so two runs over the same
// content compare equal.
constexpr scan::FileStamps kStamps{0x50A1, 0x7BCD};

struct File {
  std::string directory;
  std::string name;
  Bytes content;
  // Copied over the scanned facts' modified flag before the file is handed to the list.
  bool modified = false;
  scan::FileStamps stamps = kStamps;
};

// AF adds, RF removes, and CF and CCF check. Only CF leaves wholeFile off, so CCF is CF plus the
// sums over the whole file, and AF and RF compute those sums too.
scan::ListSettings settings(const std::string& mode, const std::string& name = "C:\\VAL.LST") {
  scan::ListSettings s;
  s.name = name;
  s.add = mode == "AF";
  s.remove = mode == "RF";
  s.check = mode == "CF" || mode == "CCF";
  s.wholeFile = mode != "CF";
  return s;
}

class ValidationList : public ValidationTree {
 protected:
  // One run: every file handed to the list in turn; confirm answers the
  // removal questions.
  std::vector<scan::ListOutcome> run(const std::string& mode, const std::vector<File>& files,
                                     bool confirm = false) {
    scan::ListFile list;
    const scan::ListStatus opened = scan::open_list(list, settings(mode));
    EXPECT_TRUE(opened.ok()) << static_cast<int>(opened.result) << " " << opened.damage;
    std::vector<scan::ListOutcome> outcomes;
    for (const File& f : files) {
      Scanned s = scanned(f.content, true, f.content.size() > 600 ? 300 : SIZE_MAX);
      scan::ListFileFacts facts = s.facts(f.directory.c_str(), f.name.c_str(), f.stamps);
      facts.modified = f.modified;
      scan::ListOutcome out;
      EXPECT_TRUE(scan::list_file_entry(list, facts, &out).ok());
      // list_confirm_removal is called only when the outcome asks and the run was told to confirm;
      // otherwise removed stays as list_file_entry set it.
      if (out.askRemoval && confirm) out.removed = scan::list_confirm_removal(list);
      outcomes.push_back(out);
    }
    EXPECT_TRUE(scan::close_list(list).ok());
    EXPECT_FALSE(tree.exists("VAL.TMP"));
    return outcomes;
  }

  // The list as it stands, loaded.
  scan::ListIndex load() {
    const Bytes content = get("VAL.LST");
    scan::ListIndex index;
    // Loads the list from its bytes in memory rather than through open_list, so the file on disk
    // is not touched.
    EXPECT_TRUE(scan::load_list(host::memoryBytes(content.data(), content.size()), &index).ok());
    return index;
  }

  // "PATH NAME" for every entry, in the list's order.
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (const scan::ListDirectory& d : load().directories) {
      for (const scan::ListEntry& e : d.entries) out.push_back(d.path + " " + e.name);
    }
    return out;
  }
};

// Handed over in this order: two files in C:\GAMES\, then one in C:\, so the list's directory
// order shows the scanning order.
const std::vector<File> kTwoDirectories = {
    {"C:\\GAMES\\", "PLAY.EXE", exe(5000, 5000)},
    {"C:\\GAMES\\", "README.TXT", body(40)},
    {"C:\\", "TOOL.COM", body(900, 3)},
};

TEST_F(ValidationList, AddCreatesTheListInScanningOrder) {
  const auto out = run("AF", kTwoDirectories);
  for (const auto& o : out) EXPECT_TRUE(o.added);
  const Bytes list = get("VAL.LST");
  ASSERT_GE(list.size(), 5u);
  EXPECT_TRUE(std::equal(list.begin(), list.begin() + 5, scan::list::kHeader));
  EXPECT_EQ(text(Bytes(list.begin() + 5, list.begin() + 5 + 19)), "C:\\GAMES\\\nPLAY.EXE\n");
  EXPECT_EQ(entries(), (Items{"C:\\GAMES\\ PLAY.EXE", "C:\\GAMES\\ README.TXT", "C:\\ TOOL.COM"}));

  // Checking finds every file as it was.
  for (const auto& o : run("CF", kTwoDirectories)) {
    EXPECT_TRUE(o.hasEntry);
    EXPECT_EQ(items(o.differences), Items{});
  }
}

TEST_F(ValidationList, ARunThatChangesNothingLeavesTheList) {
  run("AF", kTwoDirectories);
  const std::string path = tree.path("VAL.LST");
  struct stat before {}, after {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  for (const auto& o : run("AF", kTwoDirectories)) EXPECT_FALSE(o.added);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // The same inode and the same nanosecond modification time mean the list was neither replaced
  // nor written.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // A new file in one directory: the list is rewritten, directories the
  // run did not reach are kept, and the list keeps its mode.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const auto out = run("AF", {{"C:\\", "NEW.COM", body(70, 5)}});
  EXPECT_TRUE(out[0].added);
  // C:\, reached in this run, now comes first, with its new entry ahead of TOOL.COM; GAMES, which
  // the run did not reach, follows unchanged.
  EXPECT_EQ(entries(), (Items{"C:\\ NEW.COM", "C:\\ TOOL.COM", "C:\\GAMES\\ PLAY.EXE",
                              "C:\\GAMES\\ README.TXT"}));
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// Two targets that reach one directory twice: each file keeps one entry.
TEST_F(ValidationList, ADirectoryReachedTwiceKeepsOneEntryPerFile) {
  run("AF", kTwoDirectories);
  std::vector<File> twice = kTwoDirectories;
  twice.push_back(kTwoDirectories[0]);
  twice.push_back({"C:\\GAMES\\", "LATE.COM", body(20, 8)});
  const auto out = run("AF", twice);
  EXPECT_FALSE(out[3].added);
  EXPECT_TRUE(out[4].added);
  EXPECT_EQ(entries(), (Items{"C:\\GAMES\\ PLAY.EXE", "C:\\GAMES\\ README.TXT",
                              "C:\\GAMES\\ LATE.COM", "C:\\ TOOL.COM"}));
}

// Adding a validation record to a listed program changes nothing the list
// compares: its length, sums and first bytes are taken as without it.
TEST_F(ValidationList, AFileThatGainedARecordStillMatches) {
  const Bytes original = exe(3000, 3000);
  const std::vector<File> before = {{"C:\\", "P.EXE", original}};
  run("AF", before);
  // Each record kind is added to a fresh copy of the original and checked with CCF, so the
  // whole-file sums are compared too.
  for (bool recovery : {false, true}) {
    put("P.EXE", original);
    ASSERT_EQ(add("P.EXE", recovery), scan::ChangeResult::kAdded);
    const auto out = run("CCF", {{"C:\\", "P.EXE", get("P.EXE")}});
    EXPECT_TRUE(out[0].hasEntry);
    EXPECT_EQ(items(out[0].differences), Items{});
  }
}

TEST_F(ValidationList, DifferencesAreNamedAndWholeFileSumsNeedCcf) {
  const Bytes original = body(20000);
  run("AF", {{"C:\\", "BIG.COM", original}});
  // The rows show which sum covers which part: af_crc1 the head, af_crc2 the tail, af_crc3 either,
  // and af_crc4 and af_crc5 the whole file, only under CCF; fb is added for a change in the first
  // 6 bytes.
  struct Row {
    size_t offset;  // the byte changed
    Items cf, ccf;
  } rows[] = {
      {10000, {}, {"af_crc4", "af_crc5"}},  // between the head, the entry and the tail
      {3, {"af_crc1", "af_crc3", "fb"}, {"af_crc1", "af_crc3", "fb"}},  // the first 6 bytes
      {1000, {"af_crc1", "af_crc3"}, {"af_crc1", "af_crc3", "af_crc4", "af_crc5"}},
      {19000, {"af_crc2", "af_crc3"}, {"af_crc2", "af_crc3", "af_crc4", "af_crc5"}},
  };
  for (const Row& row : rows) {
    Bytes changed = original;
    changed[row.offset] ^= 1;
    EXPECT_EQ(items(run("CF", {{"C:\\", "BIG.COM", changed}})[0].differences), row.cf) << row.offset;
    EXPECT_EQ(items(run("CCF", {{"C:\\", "BIG.COM", changed}})[0].differences), row.ccf) << row.offset;
  }
  Bytes longer = original;
  longer.push_back(0);
  File stamped{"C:\\", "BIG.COM", original};
  stamped.stamps.time ^= 1;
  // A flipped low bit in the time stamp reports time alone, since all the content sums still
  // match.
  EXPECT_EQ(items(run("CF", {stamped})[0].differences), Items{"time"});
  // One appended byte changes the size and the sums that cover the tail; the head sum is
  // unaffected.
  EXPECT_EQ(items(run("CF", {{"C:\\", "BIG.COM", longer}})[0].differences),
            (Items{"size", "af_crc2", "af_crc3"}));
}

TEST_F(ValidationList, RemovalAsksForAModifiedFile) {
  run("AF", kTwoDirectories);
  std::vector<File> now = kTwoDirectories;
  now[0].content[10] ^= 1;  // PLAY.EXE changed
  auto out = run("RF", {now[0], now[1]});
  // PLAY.EXE's content changed, so removal asks and, without confirmation, keeps its entry;
  // README.TXT is unchanged and is removed at once, while TOOL.COM, not in this run, stays.
  EXPECT_TRUE(out[0].askRemoval);
  EXPECT_TRUE(out[0].modified);
  EXPECT_FALSE(out[0].removed);
  EXPECT_TRUE(out[1].removed);
  EXPECT_EQ(entries(), (Items{"C:\\GAMES\\ PLAY.EXE", "C:\\ TOOL.COM"}));
  // Asked again with confirmation, the changed file's entry is removed.
  out = run("RF", {now[0]}, true);
  EXPECT_TRUE(out[0].removed);
  EXPECT_EQ(entries(), (Items{"C:\\ TOOL.COM"}));
}

// A name that would not read back as the same line is left out, and the
// list stays readable; names differing only in case keep their own entries.
TEST_F(ValidationList, NamesTheListCannotHoldAreLeftOut) {
  const std::vector<File> files = {
      {"C:\\", "new\nline.com", body(10)},
      {"C:\\", "*star.com", body(10)},
      {"C:\\", "blank.com ", body(10)},
      {"C:\\", std::string(201, 'L'), body(10)},
      {"C:\\" + std::string(200, 'D') + "\\", "deep.com", body(10)},
      {"C:\\", "X.COM", body(30, 1)},
      {"C:\\", "x.com", body(30, 2)},
  };
  const auto out = run("AF", files);
  const scan::ListRefusal expected[] = {
      scan::ListRefusal::kLineFeed,    scan::ListRefusal::kStar, scan::ListRefusal::kTrailingBlank,
      scan::ListRefusal::kLineTooLong, scan::ListRefusal::kLineTooLong,
      scan::ListRefusal::kNone,        scan::ListRefusal::kNone};
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(out[i].refusal, expected[i]) << i;
  EXPECT_EQ(entries(), (Items{"C:\\ X.COM", "C:\\ x.com"}));
  // X.COM and x.com hold different contents, so each must find its own entry to show no
  // differences.
  for (const auto& o : run("CF", {files[5], files[6]})) EXPECT_EQ(items(o.differences), Items{});
}

TEST_F(ValidationList, SystemAreas) {
  scan::ListFile list;
  Bytes sector = body(512, 4);
  auto area = [&](const std::string& mode, const Bytes& data) {
    EXPECT_TRUE(scan::open_list(list, settings(mode)).ok());
    scan::ListAreaFacts f;
    f.drive = 'c';
    f.name = scan::list::kBootSector;
    f.sector = data.data();
    f.length = static_cast<uint32_t>(data.size());
    scan::ListOutcome out;
    EXPECT_TRUE(scan::list_area_entry(list, f, &out).ok());
    EXPECT_TRUE(scan::close_list(list).ok());
    return out;
  };
  EXPECT_TRUE(area("AF", sector).added);
  EXPECT_EQ(entries(), Items{"C:\\ :Boot Sector"});
  EXPECT_EQ(items(area("CF", sector).differences), Items{});
  Bytes changed = sector;
  changed[100] ^= 1;
  // One flipped bit inside the sector is reported as data, since the length is unchanged.
  EXPECT_EQ(items(area("CF", changed).differences), Items{"data"});
  // Half the sector is reported as a size difference only.
  EXPECT_EQ(items(area("CF", Bytes(sector.begin(), sector.begin() + 256)).differences), Items{"size"});
}

TEST_F(ValidationList, OpeningRefusesBadListsAndNames) {
  const Bytes header(scan::list::kHeader, scan::list::kHeader + 5);
  Bytes record(48, 0);
  // A zeroed 48-byte record whose last two bytes hold, little-endian, the T1 checksum of its first
  // 46 bytes taken from start 0xF9F9; badCheck alters byte 0, so the stored check no longer fits.
  host::putLe16(record.data() + 46, scan::checksum16(scan::kChecksumT1, 0xF9F9, record.data(), 46));
  auto with = [&](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  Bytes badCheck = record;
  badCheck[0] = 1;
  // Each case gives the result open_list must return and the damage code it must report, 0 where
  // nothing is damaged; an empty file is accepted.
  struct Row {
    const char* label;
    Bytes content;
    ListResult result;
    int damage;
  } rows[] = {
      {"empty", {}, ListResult::kOk, 0},
      {"entries", with({header, bytes("C:\\\nA.COM\n"), record}), ListResult::kOk, 0},
      {"too old", bytes(std::string("1\r\n\x1a\0", 5)), ListResult::kTooOld, 0},
      {"short header", bytes("2\r\n"), ListResult::kDamaged, 2559},
      {"other header", bytes(std::string("3\r\n\x1a\0", 5)), ListResult::kDamaged, 2564},
      {"short record", with({header, bytes("C:\\\nA.COM\n"), Bytes(47, 0)}), ListResult::kDamaged, 2593},
      {"record check", with({header, bytes("C:\\\nA.COM\n"), badCheck}), ListResult::kDamaged, 2595},
      {"area length", with({header, bytes("C:\\\n:Boot Sector\n\x10")}), ListResult::kDamaged, 2573},
      {"area data", with({header, bytes("C:\\\n:Boot Sector\n"), Bytes{9, 0, 0, 0, 1}}),
       ListResult::kDamaged, 2576},
      {"area check", with({header, bytes("C:\\\n:Boot Sector\n"), Bytes{1, 0, 0, 0, 7, 0, 0}}),
       ListResult::kDamaged, 2580},
      {"long line", with({header, bytes("C:\\\n* \n" + std::string(201, 'A') + "\n")}),
       ListResult::kLineTooLong, 0},
  };
  for (const Row& row : rows) {
    put("VAL.LST", row.content);
    scan::ListFile list;
    const scan::ListStatus s = scan::open_list(list, settings("CF"));
    EXPECT_EQ(s.result, row.result) << row.label;
    EXPECT_EQ(s.damage, row.damage) << row.label;
    if (row.result == ListResult::kLineTooLong) {
      EXPECT_EQ(s.line, 3u);
    }
    if (!s.ok()) {
      // Every refusal names the list file it read.
      EXPECT_EQ(s.file, "C:\\VAL.LST") << row.label;
    }
  }
  scan::ListFile list;
  // Checking and removing both need an existing list; only adding creates one, as the earlier
  // tests show.
  EXPECT_EQ(scan::open_list(list, settings("CF", "C:\\NONE.LST")).result, ListResult::kMissing);
  EXPECT_EQ(scan::open_list(list, settings("RF", "C:\\NONE.LST")).result, ListResult::kMissing);
  // A list named val.tmp is refused, lower case included.
  EXPECT_EQ(scan::open_list(list, settings("AF", "C:\\val.tmp")).result, ListResult::kTmpName);
  // A 513-character name is refused for its length.
  EXPECT_EQ(scan::open_list(list, settings("AF", "C:\\" + std::string(510, 'n'))).result,
            ListResult::kNameTooLong);
}

TEST_F(ValidationList, TheNewCopyIsMadeNewBesideTheList) {
  // The last component's extension is replaced by .TMP, or .TMP is appended when there is none;
  // the dot in a directory such as ARC.V2 is not taken as an extension.
  EXPECT_EQ(scan::list_tmp_name("C:\\VAL.LST"), "C:\\VAL.TMP");
  EXPECT_EQ(scan::list_tmp_name("C:\\ARC.V2\\LIST"), "C:\\ARC.V2\\LIST.TMP");
  EXPECT_EQ(scan::list_tmp_name("/srv/a.b/list.dat"), "/srv/a.b/list.TMP");
  EXPECT_EQ(scan::list_tmp_name("C:VAL"), "C:VAL.TMP");

  // A .TMP already there (here a link to another file) is never written
  // through, truncated or removed.
  tree.write("OTHER", "keep me");
  ASSERT_EQ(symlink(tree.path("OTHER").c_str(), tree.path("VAL.TMP").c_str()), 0);
  scan::ListFile list;
  const scan::ListStatus s = scan::open_list(list, settings("AF"));
  // Opening for AF fails on the existing VAL.TMP and names it; abandon_list then releases the
  // half-opened list.
  EXPECT_EQ(s.result, ListResult::kOutputFailed);
  EXPECT_EQ(s.file, "C:\\VAL.TMP");
  scan::abandon_list(list);
  EXPECT_EQ(tree.read("OTHER"), "keep me");
  struct stat st {};
  // lstat rather than stat: the link itself must still exist.
  EXPECT_EQ(lstat(tree.path("VAL.TMP").c_str(), &st), 0);
  EXPECT_FALSE(tree.exists("VAL.LST"));
}

// The list's dates are local times: a file listed in one time zone shows
// another date and time in the next.
TEST_F(ValidationList, AnotherTimeZoneShowsAsChangedStamps) {
  put("T.COM", body(100));
  const struct timespec times[2] = {{1592251200, 0}, {1592251200, 0}};  // 2020-06-15 20:00 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, tree.path("T.COM").c_str(), times, 0), 0);
  File f{"C:\\", "T.COM", body(100)};
  f.stamps = stamps_in_zone("C:\\T.COM", "UTC0");
  run("AF", {f});
  f.stamps = stamps_in_zone("C:\\T.COM", "JST-9");
  // Nine hours ahead, 20:00 UTC falls at 05:00 on the next day, so the date and time stamps both
  // differ.
  EXPECT_EQ(items(run("CF", {f})[0].differences), (Items{"date", "time"}));
}

}  // namespace
