// /D: the deletion question with every answer, a line to an answer in a
// pipe, keys typed ahead on a terminal, the reboot warning for COMMAND.COM,
// files with several names, and the end of piped input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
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
  const std::string ended = kClosing;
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

// Three infected files; each is asked about once.
struct ThreeInfected : e2e::DriveTree {
  ThreeInfected() {
    for (const char* name : {"A.COM", "B.COM", "C.COM"}) write(name, svscan::eicar());
  }
};

std::string threeAnswered(const std::string& a, const std::string& b, const std::string& c) {
  const std::string found = "  Found the EICAR-Test-File [EICAR] Virus\n";
  return kStart + "Scanning C:\\A.COM\n" + found + ask("A.COM", a) + "Scanning C:\\B.COM\n" +
         found + ask("B.COM", b) + "Scanning C:\\C.COM\n" + found + ask("C.COM", c) +
         directory("\\", 3) + ending(" Found 3 files containing viruses.\n", 1);
}

// In a pipe one line is one answer: the line end after "n" is no Enter
// (which would answer the next question with yes), as `yes n` relies on.
TEST(ScanDelete, APipedLineIsOneAnswer) {
  std::string yesN;
  for (int i = 0; i < 1000; ++i) yesN += "n\n";
  struct Row {
    const char* name;
    std::string keys;
    std::string out;
    bool aKept, bKept, cKept;
  };
  const Row rows[] = {
      {"n lines", "n\nn\nn\n", threeAnswered("No\n", "No\n", "No\n"), true, true, true},
      {"yes n", yesN, threeAnswered("No\n", "No\n", "No\n"), true, true, true},
      {"DOS lines", "n\r\nn\r\nn\r\n", threeAnswered("No\n", "No\n", "No\n"), true, true, true},
      {"y, n, y", "y\nn\ny\n", threeAnswered("Yes\n", "No\n", "Yes\n"), false, true, false},
      {"an empty line is Enter", "n\n\n", threeAnswered("No\n", "Yes\n", "No\n"), true, false, true},
  };
  for (const Row& row : rows) {
    ThreeInfected tree;
    e2e::check(VELTRA_SCAN, scanCase(row.name, {"C:\\", "/D"}, 1, row.out, row.keys), tree);
    EXPECT_EQ(tree.exists("A.COM"), row.aKept) << row.name;
    EXPECT_EQ(tree.exists("B.COM"), row.bKept) << row.name;
    EXPECT_EQ(tree.exists("C.COM"), row.cKept) << row.name;
  }
}

// On a terminal the keys typed before a question is shown never answer it:
// a "y" typed ahead, and the Enter after "n", which would confirm the next
// deletion, are dropped.  The bell rings on the terminal at the end.
TEST(ScanDelete, KeysTypedAheadOnATerminalAreDropped) {
  ThreeInfected tree;
  e2e::TerminalRun run(VELTRA_SCAN, {"C:\\", "/D", "/NOEXPIRE"}, tree);
  ASSERT_TRUE(run.started());
  run.type("y");  // before any question
  const std::string question = "Do you want to overwrite and delete";
  auto answer = [&run, &question](int count, const std::string& keys) {
    ASSERT_TRUE(run.waitFor(question, count)) << run.out();
    // Typed once the question has been read: after the typed-ahead window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    run.type(keys);
  };
  answer(1, "n\r");
  answer(2, "n\r");
  answer(3, "n");
  EXPECT_EQ(run.finish(), 1);
  EXPECT_TRUE(tree.exists("A.COM"));
  EXPECT_TRUE(tree.exists("B.COM"));
  EXPECT_TRUE(tree.exists("C.COM"));
  EXPECT_EQ(run.out().find("Yes"), std::string::npos) << run.out();
  EXPECT_EQ(run.out().back(), '\a');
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
