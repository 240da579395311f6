// scan's disk layer over image files: mapped and unmapped disks, reads
// bounded by the geometry and the image, and a drive's own boot sector.
#include "scan/system/disk.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/scan/system/system_support.h"
#include "tests/support/boot_images.h"

namespace {

using namespace scan;

class ScanDisk : public systemtest::SystemTree {};

TEST_F(ScanDisk, UnmappedDisksAreAbsentAndAMissingImageIsAnInternalError) {
  map("C={root}");
  DiskHandle handle;
  EXPECT_EQ(open_disk(1, &handle).result, DiskResult::kAbsent);
  map("C={root}", "1={root}/missing.img");
  DiskStatus status = open_disk(1, &handle);
  EXPECT_EQ(status.result, DiskResult::kInternalError);
  EXPECT_EQ(status.internal, kInternalOpenDisk);
  EXPECT_EQ(status.systemCode, host::kErrReadFault);
  EXPECT_EQ(open_disk(2, &handle).result, DiskResult::kAbsent);
}

// Every head or sector outside the geometry (sector 0 too) and every
// sector past the image's end cannot be read; the host is never asked for
// it.  The 8 MiB image holds 16 whole cylinders and 256 sectors more.
TEST_F(ScanDisk, ReadsStayInsideTheGeometryAndTheImage) {
  std::string image = tree.path("hd.img");
  bootimg::makeHardDisk(image);
  tree.write("tiny.img", std::string(2 * kSectorBytes, '\x5A'));
  map("C={root}", "1={root}/hd.img;2={root}/tiny.img");
  DiskHandle disk;
  ASSERT_TRUE(open_disk(1, &disk).ok());
  ASSERT_TRUE(disk_geometry(&disk).ok());
  EXPECT_EQ(disk.geometry.heads, 16u);
  EXPECT_EQ(disk.geometry.sectorsPerTrack, 63u);
  EXPECT_EQ(disk.geometry.cylinders, 16u);

  struct Case {
    TrackLayout layout;
    DiskResult expected;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, DiskResult::kOk},
      {{15, 15, 63, 1}, DiskResult::kOk},  // the last sector
      {{0, 0, 1, 16}, DiskResult::kOk},    // 16 sectors of the first track
      {{0, 0, 0, 1}, DiskResult::kCannotRead},
      {{0, 0, 64, 1}, DiskResult::kCannotRead},
      {{0, 0, 63, 2}, DiskResult::kCannotRead},  // past the track's end
      {{0, 16, 1, 1}, DiskResult::kCannotRead},
      {{16, 4, 4, 1}, DiskResult::kOk},          // the image's last sector, in a partial cylinder
      {{16, 4, 5, 1}, DiskResult::kCannotRead},  // past the image's end
      {{0, 0, 1, 0}, DiskResult::kCannotRead},
  };
  uint8_t buffer[16 * kSectorBytes];
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.layout.cylinder << "/" << c.layout.head << "/"
                                      << c.layout.sector << " x" << c.layout.count);
    EXPECT_EQ(read_sectors(disk, c.layout, buffer, sizeof buffer).result, c.expected);
  }
  DiskStatus small = read_sectors(disk, {0, 0, 1, 2}, buffer, kSectorBytes);
  EXPECT_EQ(small.internal, kInternalReadLength);

  TrackLayout at;
  ASSERT_TRUE(layout_of_sector(disk.geometry, bootimg::kPartitionStart, 1, &at));
  EXPECT_EQ(at.cylinder, 2u);
  EXPECT_EQ(at.head, 0u);
  EXPECT_EQ(at.sector, 33u);
  ASSERT_TRUE(read_sectors(disk, at, buffer, sizeof buffer).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), kSectorBytes),
            bootimg::readSector(image, bootimg::kPartitionStart));
  EXPECT_FALSE(layout_of_sector(disk.geometry, 62, 2, &at));  // would cross into the next track
  EXPECT_TRUE(close_disk(&disk).ok());
  EXPECT_EQ(read_sectors(disk, {0, 0, 1, 1}, buffer, sizeof buffer).result,
            DiskResult::kInternalError);

  // An image shorter than a track: its geometry's track is mostly missing.
  DiskHandle tiny;
  ASSERT_TRUE(open_disk(2, &tiny).ok() && disk_geometry(&tiny).ok());
  EXPECT_TRUE(read_sectors(tiny, {0, 0, 2, 1}, buffer, sizeof buffer).ok());
  EXPECT_EQ(read_sectors(tiny, {0, 0, 3, 1}, buffer, sizeof buffer).result,
            DiskResult::kCannotRead);
  EXPECT_EQ(read_sectors(tiny, {0, 0, 1, 3}, buffer, sizeof buffer).result,
            DiskResult::kCannotRead);
}

TEST_F(ScanDisk, ADrivesBootSectorComesFromItsImageOnly) {
  std::string floppy = tree.path("fl.img");
  bootimg::makeDiskette(floppy);
  tree.mkdir("a");
  map("A={root}/a,image=" + floppy + ";B={root}/a,image={root}/gone.img;C={root}/a");
  uint8_t buffer[kSectorBytes];
  ASSERT_TRUE(read_boot_sector('a', buffer, sizeof buffer).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer),
            bootimg::readSector(floppy, 0));
  EXPECT_EQ(read_boot_sector('B', buffer, sizeof buffer).result, DiskResult::kCannotRead);
  EXPECT_EQ(read_boot_sector('c', buffer, sizeof buffer).result, DiskResult::kAbsent);
  EXPECT_EQ(read_boot_sector('z', buffer, sizeof buffer).result, DiskResult::kAbsent);
  EXPECT_EQ(read_boot_sector('a', buffer, kSectorBytes - 1).result, DiskResult::kCannotRead);
}

}  // namespace
