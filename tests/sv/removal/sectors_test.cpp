// Sector access of the system areas: cylinder, head and sector by the
// image's own geometry, diskettes counted from their first sector, and a
// window that every system area starts afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sv/engine/removal_sectors.h"
#include "sv/work/work.h"
#include "tests/sv/work/work_fixture.h"

namespace {

constexpr size_t kSector = 512;

// An image of `sectors` sectors, each filled with its own number's low byte,
// with a parameter block (sectors per track, heads) in the sector at bpbAt.
std::string image(size_t sectors, size_t bpbAt, uint16_t track, uint16_t heads) {
  std::string bytes(sectors * kSector, '\0');
  for (size_t s = 0; s < sectors; ++s) {
    bytes.replace(s * kSector, kSector, kSector, static_cast<char>(s));
  }
  char* bpb = bytes.data() + bpbAt * kSector;
  bpb[11] = 0;
  bpb[12] = 2;  // 512 bytes per sector
  bpb[24] = static_cast<char>(track);
  bpb[25] = 0;
  bpb[26] = static_cast<char>(heads);
  bpb[27] = 0;
  bpb[510] = '\x55';
  bpb[511] = '\xAA';
  return bytes;
}

class Sectors : public worktest::WorkTest {
 protected:
  // The first byte of the sector readSectors finds, or -1 when it refuses.
  int sectorAt(int number, uint32_t sector, uint32_t cylinder, uint32_t head) {
    std::vector<uint8_t> buffer(kSector);
    if (sv::readSectors(number, false, buffer.data(), buffer.size(), sector, cylinder, head, 1) !=
        0) {
      return -1;
    }
    return buffer[1];
  }
};

TEST_F(Sectors, CylinderHeadAndSectorFollowTheImagesGeometry) {
  write("fl.img", image(2880, 0, 18, 2));
  std::string disk = image(300, 64, 8, 4);  // first partition at 64: 8 sectors, 4 heads
  disk[446 + 4] = 6;
  disk[446 + 8] = 64;
  disk[446 + 12] = static_cast<char>(200);
  disk[510] = '\x55';
  disk[511] = '\xAA';
  write("hd.img", disk);
  setDrives("C={root}/c;A={root}/d,image={root}/fl.img");
  setenv("VELTRA_DISKS", (root_ + "/hd.img").insert(0, "1=").c_str(), 1);
  host::reloadDriveMap();
  struct Row {
    int number;
    uint32_t sector, cylinder, head;
    int first;  // low byte of the zero-based sector found, -1 refused
  } rows[] = {
      {1, 1, 0, 0, 0},     // a diskette's first sector is logical sector 0
      {1, 3, 0, 1, 20},    // head 1: one track of 18 further
      {1, 1, 1, 0, 36},    // cylinder 1: two tracks further
      {1, 19, 0, 0, -1},   // beyond the track
      {1, 0, 0, 0, -1},    // sectors count from 1
      {1, 1, 0, 2, -1},    // a diskette has two heads
      {3, 1, 0, 0, 0},     // C: stands for disk 1
      {3, 3, 1, 1, 42},    // (1 x 4 + 1) x 8 + 3 - 1
      {3, 9, 0, 0, -1},    // beyond the track
      {3, 1, 0, 4, -1},    // beyond the heads
      {3, 1, 100, 0, -1},  // beyond the disk
      {4, 1, 0, 0, -1},    // D: has no disk 2
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.number << ": " << row.cylinder << "/" << row.head
                                    << "/" << row.sector);
    EXPECT_EQ(sectorAt(row.number, row.sector, row.cylinder, row.head), row.first);
  }
  unsetenv("VELTRA_DISKS");
}

// Each system area is matched from a window of its own: nothing of the
// previous file's window, entry or per-file flags carries over.
TEST_F(Sectors, EachAreaStartsFromAClearWindow) {
  write("fl.img", image(2880, 0, 18, 2));
  setDrives("C={root}/c;A={root}/d,image={root}/fl.img");
  sv::windowOffset(job()) = 9000;
  sv::entryOffset(job()) = 700;
  job().entryIp = 0x1234;
  job().loadedLength = 100;
  job().runFlags = sv::kRunExeFormat | sv::kRunNotProgram;
  EXPECT_EQ(sv::scanDriveAreas(job(), 1), 0);
  EXPECT_EQ(sv::windowOffset(job()), 0);
  EXPECT_EQ(sv::entryOffset(job()), 0);
  EXPECT_EQ(job().entryIp, 0);
  EXPECT_EQ(job().loadedLength, kSector);
  EXPECT_EQ(job().runFlags & sv::kRunPerFileMask, 0u);
  EXPECT_EQ(sv::windowData(job())[kSector - 2], 0x55);
  EXPECT_EQ(job().bootSectors.examined, 1);
  EXPECT_EQ(job().bootSectors.infected, 0);
}

}  // namespace
