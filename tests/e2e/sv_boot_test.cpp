// sv's system-area scan of a drive through the real program: the master
// boot record of the disk the drive stands for, the bootable partition's
// boot sector and the drive's own boot sector, on images made by the
// Debian tools and infected with our harmless boot specimens.
#include <gtest/gtest.h>

#include "tests/e2e/sv_boot_images.h"

namespace {

using namespace svscan;
using namespace bootimg;

const std::string kFloppyFound = "Specimen.BootFloppy";
const std::string kMbrFound = "Specimen.BootMbr";

std::string areaFound(const std::string& areaLine, const std::string& virus) {
  return lit(areaLine + "\n\t Found the " + virus + " virus\n");
}

class SvBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.mkdir("c");
    tree.mkdir("a");
    disk = tree.path("hd.img");
    floppy = tree.path("fl.img");
    makeHardDisk(disk);
    makeDiskette(floppy);
  }
  e2e::DriveTree tree;
  std::string disk, floppy;
};

// Clean boot code from the tools is never reported; C: on the one disk
// counts its master boot record and one boot sector (the clean partition
// boot sector is not counted); D: has no second disk and passes silently
// to its own boot sector; a drive without an image has no system areas.
TEST_F(SvBoot, CleanDisksCountTheirAreas) {
  auto env = hardDiskEnv(tree, disk);
  env["VELTRA_DRIVES"] += ";D={root}/a,image=" + floppy + ";E={root}/a";
  const std::string hd = areaCounts(1, 0, 1, 0), fd = areaCounts(0, 0, 1, 0);
  e2e::check(VELTRA_SV,
             scanCase("clean", {"C:", "D:", "E:"}, 0,
                      start() + areaSummary("C:", 0, 0, 0, hd) + areaSummary("D:", 0, 0, 0, fd) +
                          areaSummary("E:", 0, 0, 0, "") + elapsed(),
                      env),
             tree);
}

// A network drive gets no system-area scan; /BOOT scans the areas and not
// the files.
TEST_F(SvBoot, NetworkDrivesAndBootOnly) {
  plant(tree, "appender.com", "c/F.COM");
  infectBoot(floppy, 0, "bootflop.bin", 2);
  auto env = fixedClock();
  env["VELTRA_DRIVES"] = "C={root}/c;N={root}/a,net,image=" + floppy + ";A={root}/a,image=" + floppy;
  e2e::check(VELTRA_SV,
             scanCase("network", {"N:", "C:", "/BOOT"}, 0,
                      start() + areaSummary("N:", 0, 0, 0, "") + areaSummary("C:", 0, 0, 0, "") +
                          elapsed(),
                      env),
             tree);
  e2e::check(VELTRA_SV,
             scanCase("boot only", {"A:", "/BOOT"}, 13,
                      start() + areaFound("Boot sector of the logical disk <none>", kFloppyFound) +
                          areaSummary("A:", 0, 0, 0, areaCounts(0, 0, 1, 1)) + elapsed(),
                      env),
             tree);
}

// Unreadable areas: a drive whose image is missing (1003 with its label),
// a bootable partition outside the disk (9304); the scan goes on.
TEST_F(SvBoot, UnreadableAreasAreReported) {
  std::string mbr = readSector(disk, 0);
  mbr[kPartitionTable + 8] = '\x7F';  // first sector far beyond the 8 MiB image
  mbr[kPartitionTable + 10] = '\x7F';
  writeSector(disk, 0, mbr);
  auto env = fixedClock();
  env["VELTRA_DISKS"] = "1=" + disk;
  env["VELTRA_DRIVES"] = "C={root}/c;A={root}/a,label=DISK1,image={root}/none.img";
  e2e::check(VELTRA_SV,
             scanCase("unreadable", {"A:", "C:"}, 0,
                      start() +
                          lit("System cannot read the boot sector of logical disk DISK1\n\n") +
                          areaSummary("A:", 0, 0, 0, "") +
                          lit("Cannot read the boot sector of disk C: \n\n") +
                          areaSummary("C:", 0, 0, 0, areaCounts(1, 0, 0, 0)) + elapsed(),
                      env),
             tree);
}

// Infected areas by kind: the master boot record; the bootable partition
// (the drive's own boot sector, the same sector here, is not examined in
// that pass); a diskette's boot sector under its label.
TEST_F(SvBoot, InfectedAreasAreNamedAndCounted) {
  infectMasterBoot(disk);
  auto env = hardDiskEnv(tree, disk);
  e2e::check(VELTRA_SV,
             scanCase("master boot record", {"C:"}, 13,
                      start() + areaFound("Master boot record of disk C: ", kMbrFound) +
                          areaSummary("C:", 0, 0, 0, areaCounts(1, 1, 1, 0)) + elapsed(),
                      env),
             tree);

  std::string partitioned = tree.path("hd2.img");
  makeHardDisk(partitioned);
  infectBoot(partitioned, kPartitionStart, "bootflop.bin", chs(0, 1, 3));
  e2e::check(VELTRA_SV,
             scanCase("bootable partition", {"C:"}, 13,
                      start() +
                          areaFound("Bootable partition according to master boot record of disk C: ",
                                    kFloppyFound) +
                          areaSummary("C:", 0, 0, 0, areaCounts(1, 0, 1, 1)) + elapsed(),
                      hardDiskEnv(tree, partitioned)),
             tree);

  infectBoot(floppy, 0, "bootflop.bin", 2);
  env = fixedClock();
  env["VELTRA_DRIVES"] = "C={root}/c;A={root}/a,label=DISK1,image=" + floppy;
  e2e::check(VELTRA_SV,
             scanCase("diskette", {"A:"}, 13,
                      start() + areaFound("Boot sector of the logical disk DISK1", kFloppyFound) +
                          areaSummary("A:", 0, 0, 0, areaCounts(0, 0, 1, 1)) + elapsed(),
                      env),
             tree);
}

}  // namespace
