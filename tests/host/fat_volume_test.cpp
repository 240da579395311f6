// FAT volumes read in place: diskettes and partitions made with mkfs.fat,
// sfdisk and mtools list what mdir and mattrib list and read byte for byte;
// partitions are found through the table and the extended chain; diskettes
// without a parameter block are recognised by size.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/dos_formats.h"
#include "host/fat_volume.h"
#include "tests/host/fat_images.h"

namespace {

using fatimg::kSampleFiles;
using host::fat::Entry;
using host::fat::FatType;
using host::fat::Volume;

// The sample files read back through the volume, and the deleted ones gone.
void expectSampleContents(Volume& volume) {
  uint32_t seed = 0;
  for (const fatimg::SampleFile& f : kSampleFiles) {
    int rc = -1;
    EXPECT_EQ(fatimg::readAll(volume, f.dosPath, &rc), fatimg::pattern(f.size, seed++)) << f.dosPath;
    EXPECT_EQ(rc, host::kOk) << f.dosPath;
  }
  Entry e;
  EXPECT_EQ(volume.lookup("GONE.TXT", &e), host::kErrFileNotFound);
  EXPECT_EQ(volume.lookup("DELETE~1.TXT", &e), host::kErrFileNotFound);
  EXPECT_STREQ(volume.info().label, "MYDISK");
}

class FatRead : public ::testing::Test {
 protected:
  support::TempTree tree;
};

TEST_F(FatRead, DisketteListsAndReadsWhatMtoolsWrote) {
  std::string image = fatimg::makeSampleFloppy(tree);
  fatimg::OpenImage open;
  ASSERT_EQ(fatimg::mountFile(image, 0, false, &open), host::kOk);
  Volume& volume = *open.volume;
  EXPECT_EQ(volume.info().type, FatType::kFat12);
  EXPECT_FALSE(volume.info().fromGeometry);
  EXPECT_FALSE(volume.info().writable);
  fatimg::expectSameAsMtools(volume, image);
  expectSampleContents(volume);

  // Names as DOS shows them, looked up in any case; seconds kept to two.
  Entry e;
  ASSERT_EQ(volume.lookup("games/arcade\\d3\\D4\\d5\\d6\\deep.com", &e), host::kOk);
  EXPECT_STREQ(e.name, "DEEP.COM");
  EXPECT_EQ(e.lastWrite.second, 44);
  ASSERT_EQ(volume.lookup("IO.SYS", &e), host::kOk);
  EXPECT_EQ(e.attributes & 0x3F, host::kAttrReadOnly | host::kAttrHidden | host::kAttrSystem |
                                     host::kAttrArchive);
  EXPECT_EQ(e.lastWrite.second, 12);
  ASSERT_EQ(volume.lookup("MIXEDN~2.TXT", &e), host::kOk);
  EXPECT_EQ(e.longNameEntries, 2);  // its long name, passed over
  EXPECT_EQ(volume.lookup("GAMES\\NOPE\\X.COM", &e), host::kErrPathNotFound);
  EXPECT_EQ(volume.lookup("README.TXT\\X", &e), host::kErrPathNotFound);
  EXPECT_EQ(volume.lookup("MYDISK", &e), host::kErrFileNotFound);  // the label is no file

  std::vector<Entry> root;
  ASSERT_EQ(volume.list("", &root), host::kOk);
  int labels = 0;
  for (const Entry& r : root) labels += (r.attributes & host::fat::kAttrVolumeLabel) != 0;
  EXPECT_EQ(labels, 1);
  std::vector<Entry> sub;
  ASSERT_EQ(volume.list("GAMES", &sub), host::kOk);
  ASSERT_GE(sub.size(), 2u);
  EXPECT_STREQ(sub[0].name, ".");
  EXPECT_STREQ(sub[1].name, "..");
  EXPECT_EQ(volume.list("README.TXT", &sub), host::kErrPathNotFound);

  host::fat::OpenFile file;
  EXPECT_EQ(volume.open("GAMES", false, &file), host::kErrAccessDenied);
  EXPECT_EQ(volume.open("README.TXT", true, &file), host::kErrWriteProtect);
  uint32_t free = 0;
  ASSERT_EQ(volume.freeClusters(&free), host::kOk);
  EXPECT_EQ(uint64_t{free} * 512, fatimg::mdirFreeBytes(image));
}

TEST_F(FatRead, PartitionsOfADiskListAndReadWhatMtoolsWrote) {
  std::string image = fatimg::makeSampleDisk(tree);
  for (const fatimg::SamplePartition& p : fatimg::kSamplePartitions) {
    SCOPED_TRACE(p.number);
    fatimg::OpenImage open;
    ASSERT_EQ(fatimg::mountFile(image, p.number, false, &open), host::kOk);
    Volume& volume = *open.volume;
    EXPECT_EQ(volume.info().type, p.type);
    EXPECT_EQ(volume.info().location.firstSector, p.firstSector);
    EXPECT_EQ(volume.info().location.sectorCount, p.sectors);
    fatimg::expectSameAsMtools(volume, image + "@@" + std::to_string(p.firstSector * 512));
    expectSampleContents(volume);
    uint32_t free = 0;
    ASSERT_EQ(volume.freeClusters(&free), host::kOk);
    EXPECT_EQ(uint64_t{free} * volume.info().sectorsPerCluster * 512,
              fatimg::mdirFreeBytes(image + "@@" + std::to_string(p.firstSector * 512)));
    uint8_t boot[512];
    ASSERT_EQ(volume.readSectors(0, 1, boot), host::kOk);
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(volume.readSectors(p.sectors - 1, 1, boot), host::kOk);
    EXPECT_EQ(volume.readSectors(p.sectors, 1, boot), host::kErrSectorNotFound);
  }
}

TEST_F(FatRead, MissingAndLoopingPartitionsAreRefused) {
  constexpr uint64_t kExtended = 100352;
  std::string image = fatimg::makeSampleDisk(tree);
  std::vector<uint8_t> bytes = fatimg::load(image);
  host::fat::ImageIo io = host::fat::memoryImage(bytes.data(), bytes.size());
  host::fat::VolumeLocation where;
  struct Case {
    int partition;
    int rc;
  } cases[] = {{3, host::kErrFileNotFound},   // the extended partition itself
               {4, host::kErrFileNotFound},   // empty
               {6, host::kErrFileNotFound},   // past the chain
               {-1, host::kErrFileNotFound}};
  for (const Case& c : cases) EXPECT_EQ(host::fat::locateVolume(io, c.partition, &where), c.rc);

  // Extended records that link in a circle (the first to the second, the
  // second to the third, the third back to the second) end the walk.
  auto link = [&bytes](uint64_t sector, uint32_t next) {
    uint8_t* record = &bytes[sector * 512];
    if (sector != kExtended) std::memset(record + 446, 0, 64);
    record[446 + 16 + 4] = 0x05;
    host::putLe32(record + 446 + 16 + 8, next);
    host::putLe32(record + 446 + 16 + 12, 1);
    record[510] = 0x55;
    record[511] = 0xAA;
  };
  link(kExtended, 1);
  link(kExtended + 1, 2);
  link(kExtended + 2, 1);
  EXPECT_EQ(host::fat::locateVolume(io, 5, &where), host::kOk);
  EXPECT_EQ(where.firstSector, 102400u);
  EXPECT_EQ(host::fat::locateVolume(io, 6, &where), host::kErrFileNotFound);

  std::vector<uint8_t> blank(64 * 1024, 0);
  io = host::fat::memoryImage(blank.data(), blank.size());
  EXPECT_EQ(host::fat::locateVolume(io, 1, &where), host::fat::kErrNotDosDisk);
  std::unique_ptr<Volume> volume;
  EXPECT_EQ(Volume::mount(io, 0, false, &volume), host::fat::kErrNotDosDisk);
}

// Each classic diskette layout, made with mkfs.fat, is read by its size
// once its parameter block is gone.
TEST_F(FatRead, DiskettesWithoutParameterBlockAreRecognisedBySize) {
  struct Format {
    int kilobytes;
    const char* mkfs;  // the layout of the classic format
    int sectorsPerFat;
  } formats[] = {
      {160, "-s 1 -r 64 -M 0xFE -g 1/8", 1},   {180, "-s 1 -r 64 -M 0xFC -g 1/9", 2},
      {320, "-s 2 -r 112 -M 0xFF -g 2/8", 1},  {360, "-s 2 -r 112 -M 0xFD -g 2/9", 2},
      {720, "-s 2 -r 112 -M 0xF9 -g 2/9", 3},  {1200, "-s 1 -r 224 -M 0xF9 -g 2/15", 7},
      {1440, "-s 1 -r 224 -M 0xF0 -g 2/18", 9}, {1680, "-s 4 -r 16 -M 0xF0 -g 2/21", 3},
      {1722, "-s 4 -r 16 -M 0xF0 -g 2/21", 3},  {2880, "-s 2 -r 240 -M 0xF0 -g 2/36", 9},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.kilobytes);
    std::string image = tree.path("diskette.img");
    fatimg::shell("rm -f " + image + " && mkfs.fat -C -R 1 -f 2 " + std::string(f.mkfs) + " " +
                  image + " " + std::to_string(f.kilobytes) + " >/dev/null");
    fatimg::put(tree, image, "::/FILE.BIN", fatimg::pattern(5000, 7), "1990-01-01 00:00:00");
    std::vector<uint8_t> bytes = fatimg::load(image);
    ASSERT_EQ(bytes[0x16], f.sectorsPerFat);  // mkfs.fat made the classic layout
    ASSERT_EQ(bytes.size(), f.kilobytes * 1024u);
    std::memset(&bytes[0x0B], 0, 0x3E - 0x0B);  // the parameter block gone
    host::fat::ImageIo io = host::fat::memoryImage(bytes.data(), bytes.size());
    std::unique_ptr<Volume> volume;
    ASSERT_EQ(Volume::mount(io, 0, false, &volume), host::kOk);
    EXPECT_TRUE(volume->info().fromGeometry);
    int rc = -1;
    EXPECT_EQ(fatimg::readAll(*volume, "FILE.BIN", &rc), fatimg::pattern(5000, 7));
    EXPECT_EQ(rc, host::kOk);

    // Another size, or a FAT without its media byte, is no diskette.
    std::vector<uint8_t> longer(bytes);
    longer.resize(bytes.size() + 512);
    io = host::fat::memoryImage(longer.data(), longer.size());
    EXPECT_EQ(Volume::mount(io, 0, false, &volume), host::fat::kErrNotDosDisk);
    bytes[512] = 0x12;
    io = host::fat::memoryImage(bytes.data(), bytes.size());
    EXPECT_EQ(Volume::mount(io, 0, false, &volume), host::fat::kErrNotDosDisk);
  }
}

// Short names DOS never writes are listed and marked, not skipped; such a
// volume is no volume to change.
TEST_F(FatRead, DamagedShortNamesAreListedAndMarked) {
  std::string image = fatimg::makeSampleFloppy(tree);
  std::vector<uint8_t> bytes = fatimg::load(image);
  fatimg::OpenImage open;
  ASSERT_EQ(fatimg::mountFile(image, 0, false, &open), host::kOk);
  Entry readme, empty;
  ASSERT_EQ(open.volume->lookup("README.TXT", &readme), host::kOk);
  ASSERT_EQ(open.volume->lookup("EMPTY.DAT", &empty), host::kOk);
  std::memcpy(&bytes[readme.offset], "READ?ME TXT", 11);
  std::memcpy(&bytes[empty.offset], "empty   dat", 11);
  host::fat::ImageIo io = host::fat::memoryImage(bytes.data(), bytes.size(), true);
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(Volume::mount(io, 0, true, &volume), host::kOk);
  EXPECT_FALSE(volume->info().writable);
  EXPECT_EQ(volume->info().damage, host::fat::Damage::kDamagedName);
  std::vector<Entry> root;
  ASSERT_EQ(volume->list("\\", &root), host::kOk);
  std::map<std::string, bool> damaged;
  for (const Entry& e : root) damaged[e.name] = e.damagedName;
  EXPECT_TRUE(damaged["READ?ME.TXT"]);
  EXPECT_TRUE(damaged["empty.dat"]);
  EXPECT_FALSE(damaged["IO.SYS"]);
  EXPECT_EQ(damaged.count("MYDISK"), 1u);
  EXPECT_FALSE(damaged["MYDISK"]);
}

}  // namespace
