// Kind masks from file names, and the system files.
#include <gtest/gtest.h>

#include "scan/scanning/scanning.h"

namespace scan {
namespace {

TEST(ScanClassify, KindMaskByExtension) {
  struct Row {
    const char* name;
    uint32_t mask;
  };
  // Extensions match without regard to case, and only the last one counts: A.EXE.BAK gives 0.
  // COMMAND.COM adds to the mask when the name begins with it, so COMMAND.COM.COM does and
  // COMMANDS.COM does not. A bare ".COM" counts, and "COM" without a dot does not.
  const Row rows[] = {
      {"GAME.COM", 0x81},      {"game.com", 0x81},      {"COMMAND.COM", 0x89},
      {"command.com", 0x89},   {"COMMAND.COM.COM", 0x89},  // begins with COMMAND.COM
      {"COMMANDS.COM", 0x81},  {"A.EXE", 0x1042},       {"A.DLL", 0x1042},
      {"A.BIN", 0x04},         {"A.SYS", 0x20},         {"CONFIG.SYS", 0x20},
      {"A.APP", 0x10},         {"A.PGM", 0x10},         {"A.PIF", 0x10},
      {"A.PRG", 0x10},         {"A.SWP", 0x10},         {"A.XTP", 0x10},
      {"A.OVL", 0x10},         {"A.OVR", 0x10},         {"A.ov", 0x10},
      {"A.TXT", 0},            {"A.CO", 0},             {"COM", 0},
      {".COM", 0x81},          {"A.EXE.BAK", 0},        {"AEXE", 0},
      {"", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(classify_file(row.name), row.mask) << row.name;
}

TEST(ScanClassify, SystemFilesWithoutRegardToCase) {
  // Only whole names match, in any case; a shorter extension (COMMAND.CO) or an extra leading
  // letter (XIO.SYS) gives kNotSystemFile.
  EXPECT_EQ(system_file_index("COMMAND.COM"), kSystemCommandCom);
  EXPECT_EQ(system_file_index("io.sys"), kSystemIoSys);
  EXPECT_EQ(system_file_index("MsDos.Sys"), kSystemMsdosSys);
  EXPECT_EQ(system_file_index("IBMBIO.COM"), kSystemIbmbioCom);
  EXPECT_EQ(system_file_index("IBMDOS.COM"), kSystemIbmdosCom);
  EXPECT_EQ(system_file_index("COMMAND.CO"), kNotSystemFile);
  EXPECT_EQ(system_file_index("XIO.SYS"), kNotSystemFile);
}

}  // namespace
}  // namespace scan
