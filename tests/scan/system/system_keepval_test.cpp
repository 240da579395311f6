// KEEPVAL.VAL: reading it as outside input, the slots and recovery copies,
// the check of a system area, saving it whole, and the scan date.
#include "scan/system/keepval.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/scan/system/system_support.h"
#include "tests/support/fixed_clock.h"

namespace {

using namespace scan;
namespace damage = keepval_damage;

// Writes the value low byte first, so 0x1234 becomes the bytes 34 12, the byte order in which
// every length and code of the file is built here.
std::string le16(uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// Low half first, then high half, so 0xABCD becomes CD AB 00 00.
std::string le32(uint32_t v) {
  return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}
// The seven slots: the codes given, the rest empty.
std::string slots(std::initializer_list<uint32_t> codes = {}) {
  std::string out;
  for (uint32_t code : codes) out += le32(code);
  while (out.size() < keepval::kSlotBytes) out += le32(kNoCode);
  return out;
}
// The recovery section starts with the marker word and then the version word; the default is the
// version a rewrite writes.
std::string section(uint16_t version = keepval::kVersion) {
  return le16(keepval::kMarker) + le16(version);
}
// A name field as written: the text, with its zero byte when that makes
// the field's length even.
std::string nameField(const std::string& text) {
  // Rounds size+1 down to even: ":MBR" (4) gives (5 & ~1) = 4 bytes with no zero; ":CMOS" (5)
  // gives 6 bytes ending in a zero; "" gives 0 bytes.
  return (text + '\0').substr(0, (text.size() + 1) & ~size_t{1});
}
// Layout is total length, name length, name field, data length, data; the 6 counts the three
// length words, so ":MBR" with 512 bytes of data has a total of 4 + 512 + 6 = 522.
std::string record(const std::string& name, const std::string& data) {
  std::string field = nameField(name);
  return le16(static_cast<uint16_t>(field.size() + data.size() + 6)) +
         le16(static_cast<uint16_t>(field.size())) + field +
         le16(static_cast<uint16_t>(data.size())) + data;
}

// The bytes come from memory, so no file is read; the path is set on each call before
// parse_keepval sees the record.
int parse(const std::string& bytes, Keepval& keepval) {
  keepval.path = "C:\\KEEPVAL.VAL";
  return parse_keepval(
      host::memoryBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), keepval);
}

// Turning byte vectors into strings lets results be compared directly with the strings built by
// the helpers above.
std::string bytesOf(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

TEST(Keepval, ReadsSlotsAndRecordsOfEveryAcceptedShape) {
  Keepval k;
  // 27 bytes is one short of seven four-byte codes.
  EXPECT_EQ(parse(slots({1, 2}).substr(0, 27), k), 0);  // too short for slots: all empty
  EXPECT_EQ(k.slots[0], kNoCode);
  EXPECT_EQ(parse(slots({1, 2}), k), 0);  // exactly the slots: no recovery section
  EXPECT_EQ(k.slots[0], 1u);
  EXPECT_EQ(k.slots[1], 2u);
  EXPECT_EQ(k.slots[6], kNoCode);
  EXPECT_FALSE(k.records[1].inFile);
  // One byte after the slots cannot hold the two-byte marker and is not an error.
  EXPECT_EQ(parse(slots() + "x", k), 0);  // a byte too few for a marker
  // Version 102 is accepted, though 103 is refused below.
  EXPECT_EQ(parse(slots() + section(102), k), 0);

  // Known records are kept by name; an unknown one is passed over but
  // kept as it stands for the rewrite.
  std::string mbr(512, '\x11'), cmos(64, '\0');
  std::string unknown = record(":FUTURE", "later data");
  // The final record with an empty name and no data is 6 bytes of lengths only; it lands in others
  // beside :FUTURE.
  ASSERT_EQ(parse(slots({7}) + section() + record(":MBR", mbr) + unknown + record(":CMOS", cmos) +
                      record("", ""),
                  k),
            0);
  EXPECT_EQ(bytesOf(k.records[static_cast<int>(Recovery::kMbr)].fromFile), mbr);
  EXPECT_EQ(bytesOf(k.records[static_cast<int>(Recovery::kCmos)].fromFile), cmos);
  EXPECT_FALSE(k.records[static_cast<int>(Recovery::kBootSector)].inFile);
  ASSERT_EQ(k.others.size(), 2u);
  EXPECT_EQ(bytesOf(k.others[0]), unknown);
  // Parsing alone never marks the slots changed, so a load followed by a save has nothing to
  // write.
  EXPECT_FALSE(k.slotsChanged);
}

TEST(Keepval, DamageIsAnsweredWithItsCode) {
  const std::string head = slots() + section();
  const std::string mbr = record(":MBR", std::string(20, 'm'));
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  // Each case stops at the first bad field. In "total", the record claims 11 where 4 + 0 + 6 = 10.
  // The data length 0x8000 has its sign bit set. A cut :MBR is kDataUnreadable, while a cut
  // unknown record, ":X" with 2 + 3 + 6 = 11 bytes cut to 10, fails as a skip.
  const Case cases[] = {
      {"marker", slots() + le16(27) + le16(2), damage::kBadMarker},
      {"no version", slots() + le16(keepval::kMarker), damage::kVersionUnreadable},
      {"version 1", slots() + section(1), damage::kVersionTooLow},
      {"version 103", slots() + section(103), damage::kVersionTooHigh},
      {"no name length", head + le16(10), damage::kNameLengthUnreadable},
      {"name length 102", head + le16(108) + le16(102), damage::kNameLengthRange},
      {"short name", head + le16(12) + le16(4) + ":M", damage::kNameUnreadable},
      {"no data length", head + le16(10) + le16(4) + ":MBR", damage::kDataLengthUnreadable},
      {"negative data length", head + le16(10) + le16(4) + ":MBR" + le16(0x8000),
       damage::kDataLengthNegative},
      {"total", head + le16(11) + le16(4) + ":MBR" + le16(0), damage::kTotalLength},
      {"repeated record", head + mbr + mbr, damage::kRepeatedRecord},
      {"short data", head + mbr.substr(0, mbr.size() - 1), damage::kDataUnreadable},
      {"short unknown data", head + record(":X", "abc").substr(0, 10), damage::kSkipFailed},
  };
  for (const Case& c : cases) {
    // A fresh Keepval per case, so records kept by an earlier case cannot trigger the repeat
    // check.
    Keepval k;
    EXPECT_EQ(parse(c.bytes, k), c.code) << c.what;
  }
}

TEST(Keepval, SlotsAndCapturesRefuseTheCallersMistakes) {
  Keepval k;
  uint32_t previous = 0;
  EXPECT_EQ(store_slot(k, -1, 5), kInternalSlotBelow);
  EXPECT_EQ(store_slot(k, keepval::kSlots, 5), kInternalSlotAbove);
  // Refused stores leave the change flag alone.
  EXPECT_FALSE(k.slotsChanged);
  // The optional out-parameter receives the code that was in the slot before.
  EXPECT_EQ(store_slot(k, kSlotIoSys, 5, &previous), 0);
  EXPECT_EQ(previous, kNoCode);
  EXPECT_EQ(slot_code(k, kSlotIoSys), 5u);
  // Reading an index out of range gives kNoCode rather than an internal error code.
  EXPECT_EQ(slot_code(k, 9), kNoCode);
  EXPECT_TRUE(k.slotsChanged);
  const uint8_t data[12] = {};
  EXPECT_EQ(capture_recovery(k, Recovery::kMbr, data, sizeof data), 0);
  // Each recovery record can be captured once; the second call is refused, not overwritten.
  EXPECT_EQ(capture_recovery(k, Recovery::kMbr, data, sizeof data), kInternalSecondCapture);
}

// Root system files keep their codes in the slots: adding notes a new or
// changed code, removing a code that was there; COMMAND.COM's recovery
// extension becomes its record.
TEST(Keepval, RootSystemFileCodes) {
  Keepval k;
  const uint8_t extension[42] = {1, 2, 3};
  // An empty slot is not reported as changed; only a stored code that differs from the given one
  // is.
  EXPECT_FALSE(system_file_changed(k, kSlotCommandCom, 7));
  // Passing the extension also captures it as COMMAND.COM's recovery data.
  SlotChange change = store_system_file_code(k, kSlotCommandCom, 7, extension, sizeof extension);
  EXPECT_TRUE(change.added && change.internal == 0);
  EXPECT_EQ(bytesOf(k.records[static_cast<int>(Recovery::kCommandCom)].capturedData),
            std::string(reinterpret_cast<const char*>(extension), sizeof extension));
  EXPECT_FALSE(store_system_file_code(k, kSlotCommandCom, 7).added);
  EXPECT_FALSE(system_file_changed(k, kSlotCommandCom, 7));
  EXPECT_TRUE(system_file_changed(k, kSlotCommandCom, 8));
  EXPECT_TRUE(store_system_file_code(k, kSlotIoSys, 9).added);
  // The code is unchanged, but the extension would be a second capture, which is reported through
  // internal.
  EXPECT_EQ(store_system_file_code(k, kSlotCommandCom, 7, extension, sizeof extension).internal,
            kInternalSecondCapture);
  EXPECT_TRUE(clear_system_file_code(k, kSlotIoSys).removed);
  // The slot is already empty, so nothing is removed the second time.
  EXPECT_FALSE(clear_system_file_code(k, kSlotIoSys).removed);
  // With seven slots, 7 is one past the last index.
  EXPECT_EQ(clear_system_file_code(k, 7).internal, kInternalSlotAbove);
}

TEST(Keepval, SystemAreaCheck) {
  const uint32_t crc = 0x12345678;
  struct Case {
    const char* what;
    uint32_t stored;
    AreaValidation modes;
    bool differentCopy;
    bool badCrc12, modified;
    uint32_t after;
  };
  // Designated initialisers leave every other mode flag false.
  AreaValidation check{.check = true};
  AreaValidation compare{.check = true, .recovery = true, .compareRecovery = true};
  AreaValidation add{.check = true, .add = true};
  AreaValidation both{.check = true, .add = true, .remove = true};
  // Stored is the slot's code and crc is the current one. A mismatch sets badCrc12 and modified;
  // kNoCode flags nothing. Comparing the file copy (1s) with the captured copy (2s) flags modified
  // alone. Add writes the current crc over a mismatch, and with remove set the slot ends empty and
  // nothing is flagged.
  const Case cases[] = {
      {"unchanged", crc, check, false, false, false, crc},
      {"changed", crc + 1, check, false, true, true, crc + 1},
      {"no code", kNoCode, check, false, false, false, kNoCode},
      {"copy differs", crc, compare, true, false, true, crc},
      {"copy same", crc, compare, false, false, false, crc},
      {"changed, then added", crc + 1, add, false, true, true, crc},
      {"removal wins", crc, both, false, false, false, kNoCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Keepval k;
    k.slots[kSlotBootSector] = c.stored;
    RecoveryRecord& copy = k.records[static_cast<int>(Recovery::kBootSector)];
    copy.inFile = true;
    // Both the copy read from the file and the freshly captured copy are filled, so the compare
    // mode has two buffers to check against each other.
    copy.fromFile.assign(512, 1);
    copy.captured = true;
    copy.capturedData.assign(512, c.differentCopy ? 2 : 1);
    AreaCheck result = check_system_area(k, SystemArea::kBootSector, crc, c.modes);
    EXPECT_EQ(result.badCrc12, c.badCrc12);
    EXPECT_EQ(result.modified, c.modified);
    EXPECT_EQ(k.slots[kSlotBootSector], c.after);
    // Checking the boot sector must not touch the partition table's slot.
    EXPECT_EQ(k.slots[kSlotPartitionTable], kNoCode);
  }
  EXPECT_STREQ(system_area_name(SystemArea::kBootSector), "Boot sector");
  EXPECT_STREQ(system_area_name(SystemArea::kPartitionTable), "Partition table");
}

// What a rewrite writes: the slots, the recovery records in their order
// (a copy read from the file wins over one captured now), the empty CMOS
// record in recovery mode, and the records of unknown names as they were.
TEST(Keepval, ContentsKeepWhatTheyDidNotChange) {
  Keepval k;
  std::string fromFile(512, 'F'), unknown = record(":FUTURE", "kept");
  // The file's version 7 is read, but the rewrite below writes the current version.
  ASSERT_EQ(parse(slots({1, 2}) + section(7) + record(":BOOTSECT", fromFile) + unknown, k), 0);
  std::string mbr(512, 'M'), boot(512, 'B');
  capture_recovery(k, Recovery::kMbr, reinterpret_cast<const uint8_t*>(mbr.data()), mbr.size());
  capture_recovery(k, Recovery::kBootSector, reinterpret_cast<const uint8_t*>(boot.data()),
                   boot.size());
  // No COMMAND.COM record appears in the expected bytes despite this capture.
  capture_recovery(k, Recovery::kCommandCom, reinterpret_cast<const uint8_t*>("short"), 5);
  bool added = false;
  // true selects recovery mode; added reports that a record not in the file was written.
  std::string written = bytesOf(keepval_contents(k, true, &added));
  EXPECT_TRUE(added);
  // The BOOTSECT record holds the 'F' bytes from the file, not the 'B' capture.
  EXPECT_EQ(written, slots({1, 2}) + section() + record(":CMOS", std::string(64, '\0')) +
                         record(":MBR", mbr) + record(":BOOTSECT", fromFile) + unknown);
  Keepval again;
  ASSERT_EQ(parse(written, again), 0);
  EXPECT_EQ(bytesOf(again.records[static_cast<int>(Recovery::kMbr)].fromFile), mbr);
  // Once reparsed, the CMOS record comes from the file, so a rewrite without recovery mode
  // reproduces the same bytes.
  EXPECT_EQ(bytesOf(keepval_contents(again, false, &added)), written);

  Keepval plain;  // no recovery data: the slots alone
  plain.slots[0] = 9;
  // With no records, no marker or section is written.
  EXPECT_EQ(bytesOf(keepval_contents(plain, false, &added)), slots({9}));
}

class KeepvalFile : public systemtest::SystemTree {
 protected:
  void SetUp() override {
    tree.mkdir("c");
    // C is a writable root, R the same directory read-only, and M a directory that does not exist.
    map("C={root}/c;R={root}/c,ro;M={root}/missing");
  }
  host::PathInfo info(const char* path) {
    host::PathInfo i;
    EXPECT_EQ(host::queryPathInfo(path, &i), host::kOk) << path;
    return i;
  }
};

constexpr int64_t kMay2024 = 1715000000;  // 2024-05-06, mid-day in any zone

TEST_F(KeepvalFile, SavedWholeWithTheCurrentTimeAndHidden) {
  support::FixedClock clock(kMay2024);
  Keepval k;
  ASSERT_EQ(load_keepval(k, 'c'), 0);
  EXPECT_FALSE(k.existed);
  // Nothing changed, so no file is created.
  EXPECT_EQ(save_keepval(k, false).result, KeepvalSave::kNotNeeded);
  EXPECT_FALSE(tree.exists("c/KEEPVAL.VAL"));
  store_slot(k, kSlotBootSector, 0xABCD);
  tree.write("c/KEEPVAL.$$$", "an earlier run's leftover");
  KeepvalSaveStatus saved = save_keepval(k, false);
  ASSERT_EQ(saved.result, KeepvalSave::kSaved);
  // kSlotBootSector is the second slot here, and the other slots stay empty.
  EXPECT_EQ(tree.read("c/KEEPVAL.VAL"), slots({kNoCode, 0xABCD}));
  // Saving also removes a temporary file left from before.
  EXPECT_FALSE(tree.exists("c/KEEPVAL.$$$"));
  host::PathInfo written = info("C:\\KEEPVAL.VAL");
  EXPECT_EQ(written.lastWrite.year, 2024);
  EXPECT_EQ(written.lastWrite.month, 5);
  // The hidden attribute is expected unless the host reported refusing it.
  EXPECT_EQ((written.attributes & host::kAttrHidden) != 0, !saved.hiddenRefused);

  // Rewritten over the existing file: records it did not change stay.
  tree.write("c/KEEPVAL.VAL", slots({1}) + section() + record(":MBR", std::string(512, 'M')) +
                                  record(":OTHER", "x"));
  ASSERT_EQ(load_keepval(k, 'c'), 0);
  store_slot(k, kSlotBootSector, 2);
  ASSERT_EQ(save_keepval(k, false).result, KeepvalSave::kSaved);
  EXPECT_EQ(
      tree.read("c/KEEPVAL.VAL"),
      slots({1, 2}) + section() + record(":MBR", std::string(512, 'M')) + record(":OTHER", "x"));
}

TEST_F(KeepvalFile, AFailedWriteLeavesTheEarlierFile) {
  tree.write("c/KEEPVAL.VAL", slots({1}));
  Keepval k;
  ASSERT_EQ(load_keepval(k, 'r'), 0);  // the same file through a write-protected drive
  store_slot(k, kSlotBootSector, 2);
  KeepvalSaveStatus failed = save_keepval(k, false);
  EXPECT_EQ(failed.result, KeepvalSave::kWriteFailed);
  EXPECT_EQ(failed.hostCode, host::kErrWriteProtect);
  // The refused write leaves the earlier contents in place.
  EXPECT_EQ(tree.read("c/KEEPVAL.VAL"), slots({1}));

  std::filesystem::remove(tree.path("c/KEEPVAL.VAL"));
  ASSERT_EQ(load_keepval(k, 'r'), 0);
  store_slot(k, kSlotBootSector, 2);
  EXPECT_EQ(save_keepval(k, false).result, KeepvalSave::kWriteFailed);
  // With no earlier file, the failed save leaves nothing behind, not even a temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(tree.path("c")));
  ASSERT_EQ(load_keepval(k, 'm'), 0);  // a root that does not exist
  store_slot(k, kSlotBootSector, 2);
  EXPECT_EQ(save_keepval(k, false).result, KeepvalSave::kWriteFailed);
}

// With no code left the file is cut to 0 bytes and keeps its stamps, so
// the date of the last scan stays; a file that is already empty is left.
TEST_F(KeepvalFile, TheLastCodeRemovedKeepsTheDate) {
  tree.write("c/KEEPVAL.VAL",
             slots({kNoCode, 5}) + section() + record(":MBR", std::string(20, 'm')));
  host::PathInfo old;
  old.lastWrite = host::FileTime{2001, 2, 3, 4, 5, 6};
  ASSERT_EQ(host::setPathInfo("C:\\KEEPVAL.VAL", old), host::kOk);
  support::FixedClock clock(kMay2024);
  Keepval k;
  ASSERT_EQ(load_keepval(k, 'c'), 0);
  store_slot(k, kSlotBootSector, kNoCode);
  // Clearing the only code empties the file instead of writing empty slots.
  EXPECT_EQ(save_keepval(k, true).result, KeepvalSave::kTruncated);
  EXPECT_EQ(tree.read("c/KEEPVAL.VAL"), "");
  ScanDate date = show_scan_date('c');
  ASSERT_TRUE(date.scanned);
  // The scan date is the file's kept stamp from 2001, not the fixed clock.
  EXPECT_EQ(date.lastWrite.year, 2001);
  EXPECT_EQ(date.lastWrite.minute, 5);
  ASSERT_EQ(load_keepval(k, 'c'), 0);
  store_slot(k, kSlotBootSector, kNoCode);
  // A file that is already empty is still reported as truncated, and its date is unchanged.
  EXPECT_EQ(save_keepval(k, false).result, KeepvalSave::kTruncated);
  EXPECT_EQ(show_scan_date('c').lastWrite.year, 2001);
}

// /DATE creates the file where there is none and restamps one that is
// there; a root that does not exist gets nothing.
TEST_F(KeepvalFile, ScanDateIsTheLastDateScan) {
  EXPECT_FALSE(show_scan_date('c').scanned);
  {
    support::FixedClock clock(kMay2024);
    EXPECT_EQ(stamp_scan_date('c').result, ScanDateStamp::kCreated);
  }
  EXPECT_EQ(tree.read("c/KEEPVAL.VAL"), "");
  // A created file is empty, yet it counts as scanned with the clock's year.
  EXPECT_EQ(show_scan_date('c').lastWrite.year, 2024);
  tree.write("c/KEEPVAL.VAL", slots({1}));
  {
    // 366 days after the May 2024 instant lands in May 2025.
    support::FixedClock clock(kMay2024 + 366 * 86400);
    EXPECT_EQ(stamp_scan_date('c').result, ScanDateStamp::kStamped);
  }
  EXPECT_EQ(show_scan_date('c').lastWrite.year, 2025);
  // Restamping changes only the time, never the contents.
  EXPECT_EQ(tree.read("c/KEEPVAL.VAL"), slots({1}));
  EXPECT_EQ(stamp_scan_date('m').result, ScanDateStamp::kCannotCreate);
  // The read-only root can be read but not restamped, unlike the missing root, which cannot be
  // created.
  EXPECT_EQ(stamp_scan_date('r').result, ScanDateStamp::kCannotStamp);
}

}  // namespace
