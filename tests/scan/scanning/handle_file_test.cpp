// A removal candidate (an entry with bit 24): scan has no removal routine,
// says so, and offers deletion only under /D, once.  The default data hold
// no such entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "scan/control/output.h"
#include "scan/scanning/scanning.h"
#include "scan/signatures/builtin.h"
#include "scan/signatures/startup.h"
#include "tests/scan/control/child.h"
#include "tests/support/temp_tree.h"

namespace scan {
namespace {

constexpr uint8_t B = kPatternBias;
// Length byte, piece count, a literal of two bytes: "VS".
const uint8_t kPattern[] = {5, 1, 2, uint8_t('V' + B), uint8_t('S' + B)};

std::string handleRemovable(bool deleteOption, bool details, const std::string& keys) {
  support::TempTree tree;
  tree.write("A.COM", "xxVSyy");
  auto r = scantest::runChild(
      [&] {
        support::DriveMapping drives(tree, "C={root}");
        const uint32_t flags = 0x81 | sigflag::kClass1 | sigflag::kCleanTarget;
        static virus_sig list[] = {{flags, kPattern + 1, "Removable [R]"}, {}};
        virus_list = list;
        if (build_sig_index(list, kFileSelectMask, 0, kFileClassValues, kFileClassCount) != 0) {
          std::_Exit(98);
        }
        run_state().objectClassMask = flags;
        options().pause = false;
        options().deleteInfected = deleteOption;
        options().details = details;
        WalkState& walk = walk_state();
        std::strcpy(walk.path, "C:\\");
        walk.length = 3;
        handle_file("A.COM", 6);
        std::fflush(stdout);
        std::_Exit(0);
      },
      keys);
  EXPECT_EQ(r.exitCode, 0);
  return r.out;
}

// In a pipe the file's status line is written when it has something to say.
const std::string kFound =
    "Scanning C:\\A.COM\n  Found the Removable [R] Virus\n"
    "  Virus cannot be safely removed from this file.\n";
const std::string kAsk = "  Do you want to overwrite and delete \"A.COM\" [Y/n] ? No\n";

TEST(ScanHandleFile, RemovalCandidateIsAskedAboutOnlyUnderDOnce) {
  EXPECT_EQ(handleRemovable(false, false, "y"), kFound);
  EXPECT_EQ(handleRemovable(false, true, "y"), kFound + "  Virus Removal Error Code is 0.\n");
  // Under /D the question comes after the scan, before the removal note.
  EXPECT_EQ(handleRemovable(true, false, "n"), "Scanning C:\\A.COM\n  Found the Removable [R] Virus\n" + kAsk +
                                                   "  Virus cannot be safely removed from this "
                                                   "file.\n");
}

TEST(ScanHandleFile, DefaultDataHoldNoRemovalEntries) {
  VirusTable table;
  ASSERT_EQ(build_virus_list(builtin_data(), nullptr, 0, 0, table), 0);
  for (size_t i = 0; i < table.count; ++i) {
    EXPECT_EQ(table.entries[i].flags & sigflag::kCleanTarget, 0u) << table.entries[i].name;
  }
}

}  // namespace
}  // namespace scan
