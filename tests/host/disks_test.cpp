// Physical disks and volume images: geometry and bounded sector access.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/host/tree.h"
#include "tests/support/console_sink.h"

namespace {

using hosttest::MappedTree;

// Maps disk image files under a temporary tree as physical disks through the VELTRA_DISKS
// variable, and as drive volumes through the drive map, then checks how host derives geometry and
// bounds sector reads, writes and kept copies. Images are built in memory with a partition table
// and an optional parameter block. Every sector holds its own number's low byte, so a read shows
// which sector it came from. Each test maps drive C first, then its disks; mapDisks sets the
// variable and reloads the map in one step.
constexpr size_t kSector = 512;

// Stores v little-endian, low byte first; put32 builds on it as two halves, the low half first.
void put16(std::string& image, size_t at, uint16_t v) {
  image[at] = static_cast<char>(v & 0xFF);
  image[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& image, size_t at, uint32_t v) {
  put16(image, at, static_cast<uint16_t>(v));
  put16(image, at + 2, static_cast<uint16_t>(v >> 16));
}
// A boot sector's parameter block at sector.
void putBpb(std::string& image, size_t sector, uint16_t sectorsPerTrack, uint16_t heads) {
  // The fields sit at their standard boot-sector offsets: bytes per sector at 11, sectors per
  // track at 24, heads at 26 and the 0xAA55 signature at 510.
  size_t at = sector * kSector;
  put16(image, at + 11, 512);
  put16(image, at + 24, sectorsPerTrack);
  put16(image, at + 26, heads);
  put16(image, at + 510, 0xAA55);
}
// A disk of `sectors` with a partition table whose first entry starts at
// `start`; every sector is filled with its own number's low byte.
std::string diskImage(size_t sectors, uint32_t start) {
  std::string image(sectors * kSector, '\0');
  // memset keeps only the low byte, so sector 300 holds 44 throughout.
  for (size_t s = 0; s < sectors; ++s) memset(&image[s * kSector], static_cast<int>(s), kSector);
  put16(image, 510, 0xAA55);
  image[446 + 4] = 0x06;  // first entry: FAT16
  put32(image, 446 + 8, start);
  // The first entry runs to the end of the disk: diskImage(2048, 32) gives 2016 sectors.
  put32(image, 446 + 12, static_cast<uint32_t>(sectors - start));
  return image;
}

class Disks : public MappedTree {
 protected:
  void mapDisks(const std::string& disks) {
    // support::withRoot puts the tree's root into the entry text; reloadDriveMap then rereads the
    // disk list, so the new entries take effect after this call.
    setenv("VELTRA_DISKS", support::withRoot(disks, tree.root()).c_str(), 1);
    host::reloadDriveMap();
  }
};

TEST_F(Disks, GeometryComesFromTheFirstPartitionsBootSector) {
  std::string image = diskImage(2048, 32);
  // hd0's first partition starts at sector 32, so its parameter block is written there, not in
  // sector 0.
  putBpb(image, 32, 32, 4);
  tree.write("hd0.img", image);
  std::string plain = diskImage(2048, 32);  // its boot sector has no parameter block
  tree.write("hd1.img", plain);
  tree.write("raw.img", std::string(100 * kSector + 100, '\0'));  // no partition table
  map("C={root}");
  mapDisks("1={root}/hd0.img;2={root}/hd1.img;3={root}/raw.img");
  EXPECT_EQ(host::physicalDiskCount(), 3);
  host::Geometry g;
  ASSERT_EQ(host::diskGeometry(1, &g), host::kOk);
  EXPECT_EQ(g.heads, 4u);
  EXPECT_EQ(g.sectorsPerTrack, 32u);
  // Cylinders are totalSectors / (heads * sectorsPerTrack): 2048 / (4 * 32) = 16.
  EXPECT_EQ(g.cylinders, 16u);
  EXPECT_EQ(g.totalSectors, 2048u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  ASSERT_EQ(host::diskGeometry(2, &g), host::kOk);
  // Without a parameter block the geometry falls back to 16 heads and 63 sectors per track, and
  // 2048 / 1008 rounds down to 2 cylinders.
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.cylinders, 2u);
  ASSERT_EQ(host::diskGeometry(3, &g), host::kOk);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.totalSectors, 100u);  // a partial last sector does not count
  // Disk numbers start at 1 and only mapped ones exist; 4 was never mapped.
  EXPECT_EQ(host::diskGeometry(4, &g), host::kErrInvalidDrive);
}

TEST_F(Disks, SectorsAreReadAndWrittenInsideTheImageOnly) {
  tree.write("hd0.img", diskImage(64, 8));
  map("C={root}");
  mapDisks("1={root}/hd0.img");
  std::vector<uint8_t> buffer(3 * kSector);
  // Sector 0 holds the partition table, so its last two bytes are the signature put16 stored low
  // byte first.
  ASSERT_EQ(host::diskRead(1, 0, 1, buffer.data()), host::kOk);
  EXPECT_EQ(buffer[510], 0x55);
  EXPECT_EQ(buffer[511], 0xAA);
  // Sectors 61 to 63 end exactly at the last sector of the 64-sector image.
  ASSERT_EQ(host::diskRead(1, 61, 3, buffer.data()), host::kOk);
  EXPECT_EQ(buffer[0], 61);
  EXPECT_EQ(buffer[3 * kSector - 1], 63);

  std::vector<uint8_t> data(2 * kSector, 0xEE);
  ASSERT_EQ(host::diskWrite(1, 5, 2, data.data()), host::kOk);
  std::string image = tree.read("hd0.img");
  EXPECT_EQ(image.size(), 64 * kSector);
  // The bytes just before and after the written run still hold 4 and 7, so the write covered
  // sectors 5 and 6 only.
  EXPECT_EQ(static_cast<uint8_t>(image[5 * kSector - 1]), 4);
  EXPECT_EQ(static_cast<uint8_t>(image[5 * kSector]), 0xEE);
  EXPECT_EQ(static_cast<uint8_t>(image[7 * kSector - 1]), 0xEE);
  EXPECT_EQ(static_cast<uint8_t>(image[7 * kSector]), 7);

  // Each row is tried as both a read and a write. A run must end at or before sector 64, and a
  // zero count is accepted even at the end. Sector plus count must not wrap around, as ~0 + 2
  // would.
  struct Row {
    uint64_t sector;
    uint32_t count;
    int rc;
  } rows[] = {
      {63, 1, host::kOk},
      {63, 2, host::kErrSectorNotFound},
      {64, 1, host::kErrSectorNotFound},
      {64, 0, host::kOk},
      {~0ull, 2, host::kErrSectorNotFound},
      {1, 0xFFFFFFFFu, host::kErrSectorNotFound},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::diskRead(1, row.sector, row.count, buffer.data()), row.rc) << row.sector;
    EXPECT_EQ(host::diskWrite(1, row.sector, row.count, buffer.data()), row.rc) << row.sector;
  }
  // Failed writes neither grow nor shrink the image file.
  EXPECT_EQ(tree.read("hd0.img").size(), 64 * kSector);
  // Disk 2 was never mapped.
  EXPECT_EQ(host::diskRead(2, 0, 1, buffer.data()), host::kErrInvalidDrive);
  EXPECT_EQ(host::diskWrite(2, 0, 1, buffer.data()), host::kErrInvalidDrive);
}

TEST_F(Disks, DriveImagesHoldTheLogicalSectors) {
  std::string floppy(2880 * kSector, '\0');
  // The floppy's block is in sector 0, since it has no partition table; 2880 / (18 * 2) = 80
  // cylinders.
  putBpb(floppy, 0, 18, 2);
  tree.write("a.img", floppy);
  tree.write("b.img", floppy);
  tree.mkdir("A");
  tree.mkdir("B");
  // Drives are numbered from A as 1: A=1, B=2, C=3, E=5, and D, number 4, is not mapped. E's image
  // file does not exist.
  map("C={root};A={root}/A,image={root}/a.img;B={root}/B,ro,image={root}/b.img;"
      "E={root}/A,image={root}/none.img");
  EXPECT_TRUE(host::driveHasImage(1));
  EXPECT_FALSE(host::driveHasImage(3));
  host::Geometry g;
  ASSERT_EQ(host::driveGeometry(1, &g), host::kOk);
  EXPECT_EQ(g.sectorsPerTrack, 18u);
  EXPECT_EQ(g.heads, 2u);
  EXPECT_EQ(g.cylinders, 80u);
  std::vector<uint8_t> sector(kSector, 0x5A);
  ASSERT_EQ(host::driveWrite(1, 1, 1, sector.data()), host::kOk);
  std::vector<uint8_t> back(kSector);
  ASSERT_EQ(host::driveRead(1, 1, 1, back.data()), host::kOk);
  EXPECT_EQ(back, sector);
  // Drive sector 1 is byte 512 of a.img: a volume image with no partition is addressed from its
  // start.
  EXPECT_EQ(static_cast<uint8_t>(tree.read("a.img")[kSector]), 0x5A);

  EXPECT_EQ(host::driveWrite(2, 1, 1, sector.data()), host::kErrWriteProtect);
  // A write-protected drive refuses the write and leaves its image unchanged, but it can still be
  // read.
  EXPECT_EQ(tree.read("b.img"), floppy);
  ASSERT_EQ(host::driveRead(2, 0, 1, back.data()), host::kOk);
  EXPECT_EQ(back[510], 0x55);

  // C has no image, which reads as not ready rather than as an invalid drive.
  EXPECT_EQ(host::driveRead(3, 0, 1, back.data()), host::kErrNotReady);
  EXPECT_EQ(host::driveWrite(3, 0, 1, back.data()), host::kErrNotReady);
  EXPECT_EQ(host::driveRead(4, 0, 1, back.data()), host::kErrInvalidDrive);
  EXPECT_EQ(host::driveRead(5, 0, 1, back.data()), host::kErrReadFault);  // image missing
}

// part=N maps one disk image for both views: the drive's logical sectors are
// that partition's, bounded to it, so a repair through either view is seen
// by the other.
TEST_F(Disks, APartitionOfADiskImageIsADrivesVolume) {
  // Partition 1 spans sectors 64 to 255, which is 192 sectors; its own block at 64 gives the
  // drive's geometry.
  std::string image = diskImage(256, 64);
  putBpb(image, 64, 32, 4);
  tree.write("hd0.img", image);
  tree.mkdir("C");
  map("C={root}/C,image={root}/hd0.img,part=1;D={root}/C,image={root}/hd0.img,part=2");
  mapDisks("1={root}/hd0.img");
  host::Geometry g;
  ASSERT_EQ(host::driveGeometry(3, &g), host::kOk);
  EXPECT_EQ(g.totalSectors, 192u);
  EXPECT_EQ(g.sectorsPerTrack, 32u);
  std::vector<uint8_t> back(kSector);
  ASSERT_EQ(host::driveRead(3, 1, 1, back.data()), host::kOk);
  // Drive sector 1 is disk sector 65, whose bytes all hold 65.
  EXPECT_EQ(back[0], 65);
  std::vector<uint8_t> sector(kSector, 0x5A);
  sector[510] = 0x55;
  ASSERT_EQ(host::driveWrite(3, 0, 1, sector.data()), host::kOk);
  // The write through drive C is seen at disk sector 64 through the physical-disk view of the same
  // file.
  ASSERT_EQ(host::diskRead(1, 64, 1, back.data()), host::kOk);
  EXPECT_EQ(back, sector);
  // 192 is one past the partition's last sector, so the bound is the partition's, not the image's
  // 256.
  EXPECT_EQ(host::driveRead(3, 192, 1, back.data()), host::kErrSectorNotFound);
  // Partition 2's table entry is all zero; the mapping is accepted but reading fails.
  EXPECT_EQ(host::driveRead(4, 0, 1, back.data()), host::kErrReadFault);  // empty entry
}

// A sector about to be overwritten is kept beside the image; a second copy
// of the same sector never replaces the first.
TEST_F(Disks, KeptSectorsNeverReplaceEachOther) {
  tree.write("hd0.img", diskImage(64, 8));
  map("C={root}");
  mapDisks("1={root}/hd0.img");
  char saved[512];
  // saved receives the kept copy's path; the copy holds sector 9's bytes, all 0x09.
  ASSERT_EQ(host::diskKeepSector(1, 9, saved, sizeof saved), host::kOk);
  EXPECT_EQ(std::string(saved), tree.path("hd0.img.sector9.bak"));
  EXPECT_EQ(tree.read("hd0.img.sector9.bak"), std::string(kSector, '\x09'));
  // A second keep of the same sector takes a new name with a -2 suffix and leaves the first copy
  // in place.
  ASSERT_EQ(host::diskKeepSector(1, 9, saved, sizeof saved), host::kOk);
  EXPECT_EQ(std::string(saved), tree.path("hd0.img.sector9.bak-2"));
  // Sector 64 is past the last sector of a 64-sector image.
  EXPECT_EQ(host::diskKeepSector(1, 64, saved, sizeof saved), host::kErrSectorNotFound);
}

TEST_F(Disks, MalformedDiskEntriesAreReportedAndIgnored) {
  tree.write("hd0.img", diskImage(64, 8));
  map("C={root}");
  support::ConsoleSink err(STDERR_FILENO);
  // These are rejected in order: a non-number, disk 0, a relative path, an empty path, a second
  // disk 1 and disk 25. The empty entry between ;; is skipped without a message, and 4 is accepted
  // though its file does not exist.
  mapDisks("1={root}/hd0.img;x=/a;0=/b;2=rel;3=;1=/again;25=/c;;4=/veltra-none.img");
  // Disks 1 and 4 are mapped.
  EXPECT_EQ(host::physicalDiskCount(), 2);
  EXPECT_EQ(err.take(),
            "VELTRA_DISKS: ignoring malformed entry \"x=/a\"\n"
            "VELTRA_DISKS: ignoring malformed entry \"0=/b\"\n"
            "VELTRA_DISKS: ignoring malformed entry \"2=rel\"\n"
            "VELTRA_DISKS: ignoring malformed entry \"3=\"\n"
            "VELTRA_DISKS: ignoring malformed entry \"1=/again\"\n"
            "VELTRA_DISKS: ignoring malformed entry \"25=/c\"\n");
  host::Geometry g;
  EXPECT_EQ(host::diskGeometry(1, &g), host::kOk);
  // The missing file shows only when its geometry is read.
  EXPECT_EQ(host::diskGeometry(4, &g), host::kErrReadFault);
  unsetenv("VELTRA_DISKS");
  host::reloadDriveMap();
  // With the variable unset, a reload leaves no disks at all.
  EXPECT_EQ(host::physicalDiskCount(), 0);
  EXPECT_EQ(host::diskGeometry(1, &g), host::kErrInvalidDrive);
}

}  // namespace
