// The system-area passes over disk images made by the Debian tools: what
// each pass reads, hands to the list entry and the search (here the
// built-in signatures), and what it says to report; KEEPVAL.VAL's codes
// through the passes.
#include "scan/system/areas.h"

#include <gtest/gtest.h>

#include <string>

#include "scan/validation/validation.h"
#include "tests/scan/system/system_support.h"
#include "tests/support/boot_images.h"

namespace {

using namespace scan;
using systemtest::Recorder;
using systemtest::Seen;

constexpr uint32_t kBothAreas = sigflag::kBootSector | sigflag::kPartitionTable;

std::string plain(const std::vector<uint8_t>& bytes, size_t length) {
  std::string out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
  return out;
}
// Biased bytes as read: the bias removed.
std::string unbiased(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += static_cast<char>(b - kPatternBias);
  return out;
}

class SystemAreas : public systemtest::SystemTree {
 protected:
  void SetUp() override {
    tree.mkdir("c");
    tree.mkdir("a");
    disk = tree.path("hd.img");
    floppy = tree.path("fl.img");
    bootimg::makeHardDisk(disk);
    bootimg::makeDiskette(floppy);
    mapAll();
  }
  void mapAll(const std::string& extra = "") {
    map("C={root}/c,image=" + disk + ",part=1;A={root}/a,image=" + floppy + extra, "1=" + disk);
  }
  SystemPassSettings settings(uint32_t mask = kBothAreas) {
    SystemPassSettings s;
    s.classMask = mask;
    s.listFile = true;
    return s;
  }
  // The hard-disk pass needs only the mask (and /BMP).
  static SystemPassSettings hardDisk(uint32_t mask = kBothAreas) {
    SystemPassSettings s;
    s.classMask = mask;
    return s;
  }
  static SystemPassSettings bootManager() {
    SystemPassSettings s = hardDisk();
    s.bootManager = true;
    return s;
  }

  std::string disk, floppy;
  SystemPassState state;
  Recorder seen;
};

// The tools' own boot code is never reported, and each area is handed on
// as read: the list entry gets the plain sector, the search its biased
// bytes with zeros after it, up to the pass's size.
TEST_F(SystemAreas, CleanSectorsOfTheToolsAreHandedOnAndNeverReported) {
  ASSERT_TRUE(scan_system_areas('c', settings(), nullptr, state, seen.hooks()));
  ASSERT_TRUE(scan_system_areas('a', settings(), nullptr, state, seen.hooks()));
  ASSERT_TRUE(scan_hard_disk(bootManager(), state, seen.hooks()));
  ASSERT_EQ(seen.areas.size(), 5u);
  struct Expected {
    SystemArea area;
    char drive;
    std::string sector;
    size_t searched;
  };
  const std::string zeros8k(kPartitionPassSize, '\0');
  const Expected expected[] = {
      {SystemArea::kPartitionTable, 'C', bootimg::readSector(disk, 0), kPartitionPassSize},
      {SystemArea::kBootSector, 'C', bootimg::readSector(disk, bootimg::kPartitionStart), 512},
      {SystemArea::kBootSector, 'A', bootimg::readSector(floppy, 0), 512},
      {SystemArea::kPartitionTable, 'C', bootimg::readSector(disk, 0), kPartitionPassSize},
      {SystemArea::kBootSector, 'C', bootimg::readSector(disk, bootimg::kPartitionStart),
       kBootPassSize},
  };
  for (size_t i = 0; i < seen.areas.size(); ++i) {
    SCOPED_TRACE(i);
    const Seen& s = seen.areas[i];
    EXPECT_EQ(s.area, expected[i].area);
    EXPECT_EQ(s.drive, expected[i].drive);
    EXPECT_TRUE(s.found.empty()) << s.found.front();
    EXPECT_EQ(s.outcome.result, AreaResult::kScanned);
    EXPECT_FALSE(s.outcome.cannotRemove || s.outcome.modifiedObject());
    ASSERT_EQ(s.searched.size(), expected[i].searched);
    std::string read = expected[i].sector + std::string(expected[i].searched - 512, '\0');
    EXPECT_EQ(unbiased(s.searched), read);
    if (i < 3) {
      EXPECT_EQ(plain(s.listed, s.listed.size()), expected[i].sector);
    }
  }
}

TEST_F(SystemAreas, SpecimensAreFoundInTheirOwnAreaOnly) {
  bootimg::infectBoot(floppy, 0, "bootflop.bin", 2);
  bootimg::infectMasterBoot(disk);
  ASSERT_TRUE(scan_system_areas('a', settings(), nullptr, state, seen.hooks()));
  ASSERT_TRUE(scan_system_areas('c', settings(), nullptr, state, seen.hooks()));
  ASSERT_EQ(seen.areas.size(), 3u);
  EXPECT_EQ(seen.areas[0].found, std::vector<std::string>{"Specimen.Boot [SpBoot]"});
  EXPECT_EQ(seen.areas[1].found, std::vector<std::string>{"Specimen.Mbr [SpMbr]"});
  EXPECT_TRUE(seen.areas[2].found.empty());  // C:'s boot sector
  EXPECT_TRUE(seen.areas[1].outcome.hits.virus);
  EXPECT_EQ(seen.areas[1].outcome.result, AreaResult::kScanned);
}

// The bootable partition is read at its entry's first sector: the tool
// wrote its cylinder, head and sector for 255 heads, which the image's
// geometry (16 heads) does not have.
TEST_F(SystemAreas, BootManagerReadsTheBootablePartitionByItsFirstSector) {
  std::string mbr = bootimg::readSector(disk, 0);
  host::PartitionEntry entry;
  ASSERT_TRUE(find_bootable_partition(reinterpret_cast<const uint8_t*>(mbr.data()), &entry));
  EXPECT_GE(entry.first.head, bootimg::kHeads);
  EXPECT_EQ(entry.firstSector, bootimg::kPartitionStart);
  bootimg::infectBoot(disk, bootimg::kPartitionStart, "bootflop.bin", bootimg::chs(0, 1, 3));
  map("C={root}/c", "1=" + disk);  // C: has no image: only the disk is read
  ASSERT_TRUE(scan_hard_disk(bootManager(), state, seen.hooks()));
  ASSERT_EQ(seen.areas.size(), 2u);
  EXPECT_TRUE(seen.areas[0].found.empty());
  EXPECT_EQ(seen.areas[1].found, std::vector<std::string>{"Specimen.Boot [SpBoot]"});
  EXPECT_EQ(seen.areas[1].drive, 'C');
}

TEST(SystemAreaEntries, BootablePartitionSearch) {
  uint8_t mbr[512] = {};
  host::PartitionEntry entry;
  EXPECT_FALSE(find_bootable_partition(mbr, &entry));
  mbr[446 + 16] = 0x81;  // the second entry, on the second disk
  mbr[446 + 16 + 8] = 63;
  mbr[446 + 32] = 0x80;
  ASSERT_TRUE(find_bootable_partition(mbr, &entry));
  EXPECT_EQ(entry.bootIndicator, 0x81);
  EXPECT_EQ(entry.firstSector, 63u);
}

// An area's code is the one a program of the same bytes gets.
TEST(SystemAreaEntries, Crc12IsTheProgramsCode) {
  std::vector<uint8_t> sector(512);
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 7 + 1);
  bias_buffer(sector.data(), sector.size());
  ValidationCheck check;
  reset_validation(check, ValidationFacts{});
  check_validation(check, sector.data(), sector.size(), false);
  EXPECT_EQ(area_crc12(sector.data(), sector.size()), check.crc12());
  EXPECT_NE(area_crc12(sector.data(), 511), check.crc12());
}

TEST_F(SystemAreas, NoBootablePartitionEndsTheBootManagerScan) {
  std::string mbr = bootimg::readSector(disk, 0);
  mbr[bootimg::kPartitionTable] = 0;
  bootimg::writeSector(disk, 0, mbr);
  EXPECT_FALSE(scan_hard_disk(bootManager(), state, seen.hooks()));
  ASSERT_EQ(seen.areas.size(), 1u);
  EXPECT_EQ(seen.areas[0].outcome.result, AreaResult::kNoBootablePartition);
  // Without /BMP the hard-disk pass reads C:'s own boot sector.
  seen.areas.clear();
  EXPECT_TRUE(scan_hard_disk(hardDisk(), state, seen.hooks()));
  EXPECT_EQ(seen.areas.size(), 2u);
}

// The hard-disk pass reads the sectors of the first track up to 16: what
// lies after the first sector is searched and makes the captured length
// 8192; the normal pass reads one sector.
TEST_F(SystemAreas, TheHardDiskPassReadsTheFirstTrack) {
  std::string hidden = bootimg::overlay(std::string(512, '\0'), "bootmbr.bin", 0);
  bootimg::writeSector(disk, 15, hidden);
  ASSERT_TRUE(scan_hard_disk(hardDisk(), state, seen.hooks()));
  ASSERT_TRUE(scan_system_areas('c', settings(), nullptr, state, seen.hooks()));
  EXPECT_EQ(seen.areas[0].found, std::vector<std::string>{"Specimen.Mbr [SpMbr]"});
  EXPECT_EQ(unbiased(seen.areas[0].searched).substr(15 * 512, 512), hidden);
  EXPECT_EQ(seen.areas[0].captured, kPartitionPassSize);
  ASSERT_EQ(seen.areas.size(), 3u);  // C:'s boot sector follows in the normal pass only
  EXPECT_EQ(seen.areas[1].listed.size(), 512u);
}

TEST_F(SystemAreas, AreasThatAreNotMappedCallNoHook) {
  map("C={root}/c;A={root}/a");
  EXPECT_TRUE(scan_system_areas('c', settings(), nullptr, state, seen.hooks()));
  EXPECT_TRUE(scan_system_areas('a', settings(), nullptr, state, seen.hooks()));
  EXPECT_TRUE(scan_hard_disk(bootManager(), state, seen.hooks()));
  EXPECT_TRUE(scan_damaged_disk('c', settings(), state, seen.hooks()));
  EXPECT_TRUE(seen.areas.empty());
}

// An unreadable diskette is reported and the files go on, unless the
// hard-disk pass has run (and /AD is not given); a network drive goes on
// with the zero-filled sector.
TEST_F(SystemAreas, UnreadableAndNetworkBootSectors) {
  map("C={root}/c;A={root}/a,image={root}/gone.img;N={root}/a,net", "1=" + disk);
  EXPECT_TRUE(scan_system_areas('a', settings(), nullptr, state, seen.hooks()));
  ASSERT_EQ(seen.areas.size(), 1u);
  EXPECT_EQ(seen.areas[0].outcome.result, AreaResult::kCannotRead);
  EXPECT_FALSE(seen.areas[0].outcome.endProgram);
  EXPECT_EQ(seen.searches, 0);

  EXPECT_TRUE(scan_system_areas('n', settings(), nullptr, state, seen.hooks()));
  ASSERT_EQ(seen.areas.size(), 2u);
  EXPECT_EQ(seen.areas[1].outcome.result, AreaResult::kScanned);
  EXPECT_EQ(unbiased(seen.areas[1].searched), std::string(512, '\0'));

  ASSERT_TRUE(scan_hard_disk(hardDisk(sigflag::kPartitionTable), state, seen.hooks()));
  SystemPassSettings all = settings();
  all.allDrives = true;
  EXPECT_TRUE(scan_system_areas('a', all, nullptr, state, seen.hooks()));
  EXPECT_FALSE(seen.areas.back().outcome.endProgram);
  EXPECT_FALSE(scan_system_areas('a', settings(), nullptr, state, seen.hooks()));
  EXPECT_TRUE(seen.areas.back().outcome.endProgram);
}

// A target typed "c:" runs the hard-disk pass and then the normal pass of
// C:: each area is searched (and so reported and counted) once, and the
// normal pass still validates what was found clean.
TEST_F(SystemAreas, ALowerCaseCTargetSearchesEachAreaOnce) {
  bootimg::infectMasterBoot(disk);
  Keepval keepval;
  reset_keepval(keepval, 'c');
  SystemPassSettings add = settings();
  add.validation = AreaValidation{.check = true, .add = true};
  begin_system_target(state);
  ASSERT_TRUE(scan_hard_disk(add, state, seen.hooks()));
  ASSERT_TRUE(scan_system_areas('c', add, &keepval, state, seen.hooks()));
  ASSERT_EQ(seen.areas.size(), 3u);  // the infected table stops the hard-disk pass
  EXPECT_EQ(seen.searches, 2);
  EXPECT_TRUE(seen.areas[1].outcome.hits.virus);  // the table again, not searched again
  EXPECT_TRUE(seen.areas[1].searched.empty());
  EXPECT_FALSE(seen.areas[1].outcome.cannotRemove);
  EXPECT_EQ(keepval.slots[kSlotPartitionTable], kNoCode);  // infected: no code stored
  EXPECT_NE(keepval.slots[kSlotBootSector], kNoCode);

  // The next target searches again.
  begin_system_target(state);
  ASSERT_TRUE(scan_system_areas('c', settings(), nullptr, state, seen.hooks()));
  EXPECT_EQ(seen.searches, 4);
}

// /MAINT names only what it reads: another drive's own boot sector, or
// for C: the first hard disk's table and bootable partition, never
// validated.
TEST_F(SystemAreas, DamagedDiskScanNamesWhatItReads) {
  bootimg::infectBoot(floppy, 0, "bootflop.bin", 2);
  SystemPassSettings s = settings();
  s.validation = AreaValidation{.check = true, .add = true, .recovery = true};
  ASSERT_TRUE(scan_damaged_disk('a', s, state, seen.hooks()));
  ASSERT_EQ(seen.areas.size(), 1u);
  EXPECT_EQ(seen.areas[0].drive, 'A');
  EXPECT_EQ(seen.areas[0].found, std::vector<std::string>{"Specimen.Boot [SpBoot]"});
  EXPECT_TRUE(seen.areas[0].listed.empty());  // no list entry, no validation
  ASSERT_TRUE(scan_damaged_disk('c', s, state, seen.hooks()));
  ASSERT_EQ(seen.areas.size(), 3u);
  EXPECT_EQ(seen.areas[1].area, SystemArea::kPartitionTable);
  EXPECT_EQ(seen.areas[2].area, SystemArea::kBootSector);
  EXPECT_EQ(unbiased(seen.areas[2].searched).substr(0, 512),
            bootimg::readSector(disk, bootimg::kPartitionStart));
}

// /AV stores both codes, /CV then finds nothing, one changed byte of the
// boot sector is a modification; /AG keeps recovery copies as read.
TEST_F(SystemAreas, KeepvalCodesThroughThePasses) {
  SystemPassSettings s = settings();
  s.validation = AreaValidation{.check = true, .add = true, .recovery = true};
  Keepval keepval;
  reset_keepval(keepval, 'c');
  ASSERT_TRUE(scan_system_areas('c', s, &keepval, state, seen.hooks()));
  EXPECT_NE(keepval.slots[kSlotPartitionTable], kNoCode);
  EXPECT_NE(keepval.slots[kSlotBootSector], kNoCode);
  EXPECT_EQ(plain(keepval.records[static_cast<int>(Recovery::kMbr)].capturedData, 512),
            bootimg::readSector(disk, 0));
  ASSERT_EQ(save_keepval(keepval, true).result, KeepvalSave::kSaved);

  s.validation = AreaValidation{.check = true};
  ASSERT_EQ(load_keepval(keepval, 'c'), 0);
  EXPECT_EQ(keepval.records[static_cast<int>(Recovery::kBootSector)].fromFile.size(), 512u);
  EXPECT_EQ(keepval.records[static_cast<int>(Recovery::kCmos)].fromFile.size(), 64u);
  ASSERT_TRUE(scan_system_areas('c', s, &keepval, state, seen.hooks()));
  for (size_t i = 2; i < 4; ++i) EXPECT_FALSE(seen.areas[i].outcome.modifiedObject());

  std::string boot = bootimg::readSector(disk, bootimg::kPartitionStart);
  boot[3] ^= 1;  // one byte of the OEM name
  bootimg::writeSector(disk, bootimg::kPartitionStart, boot);
  ASSERT_TRUE(scan_system_areas('c', s, &keepval, state, seen.hooks()));
  EXPECT_FALSE(seen.areas[4].outcome.modifiedObject());
  const AreaOutcome& changed = seen.areas[5].outcome;
  EXPECT_TRUE(changed.check.badCrc12 && changed.check.modified && changed.modifiedObject());
  EXPECT_FALSE(keepval.slotsChanged);

  seen.markListed = true;  // the validation list file's own mark counts too
  ASSERT_TRUE(scan_system_areas('a', s, nullptr, state, seen.hooks()));
  EXPECT_TRUE(seen.areas.back().outcome.modifiedObject());
}

}  // namespace
