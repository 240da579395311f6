// sv's system-area tests: the disk images of tests/support/boot_images.h
// mapped for sv, and the summary lines sv shows for them.
#pragma once

#include <map>
#include <string>

#include "tests/e2e/sv_scan_expect.h"
#include "tests/support/boot_images.h"

namespace bootimg {

// VELTRA_DISKS with the image as disk 1, and drive C: (files in the tree's
// C directory) whose volume is the image's first partition.
inline std::map<std::string, std::string> hardDiskEnv(const e2e::DriveTree& tree,
                                                      const std::string& image) {
  auto env = svscan::fixedClock();
  env["VELTRA_DISKS"] = "1=" + image;
  env["VELTRA_DRIVES"] = "C={root}/c,image=" + image + ",part=1";
  (void)tree;
  return env;
}

// The summary's system-area lines.
inline std::string areaCounts(int masterBoots, int masterInfected, int boots, int bootsInfected) {
  std::string s;
  if (masterBoots != 0 || masterInfected != 0) {
    s += svscan::counter("Master Boot Record(s):..........  ", masterBoots) +
         svscan::counter("\tPossibly Infected:......  ", masterInfected);
  }
  if (boots != 0 || bootsInfected != 0) {
    s += svscan::counter("Boot Sector(s):.................  ", boots) +
         svscan::counter("\tPossibly Infected:......  ", bootsInfected);
  }
  return s;
}

// An object's summary with its system-area lines (and the cleaned count
// when cleaned is not negative).
inline std::string areaSummary(const std::string& object, int analysed, int scanned, int infected,
                               const std::string& areas, int cleaned = -1) {
  std::string s = svscan::lit("\nSummary report on " + object + "\n\nFile(s)\n") +
                  svscan::counter("\tAnalyzed: ..............  ", analysed) +
                  svscan::counter("\tScanned: ...............  ", scanned) +
                  svscan::counter("\tPossibly Infected: .....  ", infected);
  if (cleaned >= 0) s += svscan::counter("\tCleaned: ...............  ", cleaned);
  return s + areas + "\n";
}

}  // namespace bootimg
