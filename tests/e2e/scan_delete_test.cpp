// /D: the deletion question with every answer, the reboot warning for
// COMMAND.COM, files with several names, and the end of piped input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/scan_scan_expect.h"

namespace {

using namespace scanscan;

const std::string kHelp =
    "\nPress Y or Enter to delete this file.\nPress N to NOT delete this file.\nPress Q or S to "
    "stop this program.\n\n";

std::string ask(const std::string& name, const std::string& answer, bool overwrite = true) {
  return std::string(overwrite ? "  Do you want to overwrite and delete \""
                               : "  Do you want to delete \"") +
         name + "\" [Y/n] ? " + answer;
}

TEST(ScanDelete, EveryAnswer) {
  const std::string one = directory("\\", 1) + ending(" Found 1 file containing a virus.\n", 1);
  const std::string ended = kClosing + "\a";
  struct Row {
    const char* name;
    const char* keys;
    std::string out;
    bool deleted;
  };
  const Row rows[] = {
      {"y", "y", ask("A.COM", "Yes\n") + one, true},
      {"Y", "Y", ask("A.COM", "Yes\n") + one, true},
      {"Enter", "\n", ask("A.COM", "Yes\n") + one, true},
      {"n", "n", ask("A.COM", "No\n") + one, false},
      // Nobody answered: the file stays.
      {"end of input", "", ask("A.COM", "No\n") + one, false},
      {"other key, then y", "xy", ask("A.COM", kHelp) + ask("A.COM", "Yes\n") + one, true},
      {"q", "q", ask("A.COM", "Quit\n") + ended, false},
      {"s", "s", ask("A.COM", "Stop\n") + ended, false},
  };
  for (const Row& row : rows) {
    e2e::DriveTree tree;
    tree.write("A.COM", svscan::eicar());
    e2e::check(VELTRA_SCAN, scanCase(row.name, {"C:\\", "/D"}, 1, kStart + eicarIn("C:\\A.COM") + row.out,
                        row.keys),
               tree);
    EXPECT_EQ(tree.exists("A.COM"), !row.deleted) << row.name;
    if (!row.deleted) {
      EXPECT_EQ(tree.read("A.COM"), svscan::eicar()) << row.name;
    }
  }
}

TEST(ScanDelete, CommandComWarnsBeforeTheQuestion) {
  e2e::DriveTree tree;
  tree.write("COMMAND.COM", svscan::eicar());
  e2e::check(VELTRA_SCAN,
             scanCase("COMMAND.COM", {"C:\\", "/D"}, 1,
                      kStart + eicarIn("C:\\COMMAND.COM") +
                          "Warning: If you delete \"COMMAND.COM\" your system will probably\n"
                          "         NOT be able to reboot.\n" +
                          ask("COMMAND.COM", "No\n") + directory("\\", 1) +
                          ending(" Found 1 file containing a virus.\n", 1),
                      "n"),
             tree);
}

// A file with another name is deleted without the overwrite, which would
// wipe the other name's data too; the question says so.
TEST(ScanDelete, FileWithSeveralNamesIsOnlyUnlinked) {
  e2e::DriveTree tree;
  tree.write("A.COM", svscan::eicar());
  ASSERT_EQ(link(tree.path("A.COM").c_str(), tree.path("KEEP.DAT").c_str()), 0);
  e2e::check(VELTRA_SCAN,
             scanCase("linked", {"C:\\", "/D"}, 1,
                      kStart + eicarIn("C:\\A.COM") + ask("A.COM", "Yes\n", false) + directory("\\", 2) +
                          ending(" Found 1 file containing a virus.\n", 1),
                      "y"),
             tree);
  EXPECT_FALSE(tree.exists("A.COM"));
  EXPECT_EQ(tree.read("KEEP.DAT"), svscan::eicar());
}

// Without /D nothing is asked, whatever keys wait.
TEST(ScanDelete, NoQuestionWithoutD) {
  e2e::DriveTree tree;
  tree.write("A.COM", svscan::eicar());
  e2e::check(VELTRA_SCAN,
             scanCase("no /D", {"C:\\"}, 1,
                      kStart + eicarIn("C:\\A.COM") + directory("\\", 1) +
                          ending(" Found 1 file containing a virus.\n", 1),
                      "y"),
             tree);
  EXPECT_TRUE(tree.exists("A.COM"));
}

}  // namespace
