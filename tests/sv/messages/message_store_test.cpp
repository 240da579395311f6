// The message store: lookup by halving and the external message file.
#include <string>

#include "tests/sv/messages/fixture.h"
#include "sv/messages/texts.h"

namespace sv {
namespace {

using testing::MessageFile;
using testing::TempDrive;

TEST(MessageIndex, FindsEveryBuiltInNumberAndNothingElse) {
  resetMessageTexts();
  EXPECT_EQ(messageIndex(105), 0);
  EXPECT_EQ(messageIndex(9311), static_cast<int>(kMessageCount) - 1);
  for (size_t i = 0; i < kMessageCount; ++i) {
    EXPECT_EQ(messageIndex(kBuiltinMessages[i].number), static_cast<int>(i));
  }
  for (uint16_t absent : {0, 104, 106, 1025, 9312, 65535}) {
    EXPECT_EQ(messageIndex(absent), -1) << absent;
    EXPECT_EQ(messageText(absent), nullptr) << absent;
  }
  EXPECT_STREQ(messageText(1023), "Loading data files.");
  EXPECT_STREQ(messageText(4002), "");
}

// Resetting in both SetUp and TearDown keeps a translation loaded by one test from leaking into
// the next test or into other suites.
class MessageFileTest : public ::testing::Test {
 protected:
  void SetUp() override { resetMessageTexts(); }
  void TearDown() override { resetMessageTexts(); }

  // The helper writes the bytes as VELTRA.MSG on the temporary drive, points the job at it and
  // returns what loadMessageFile reports: 0 for a file used or deliberately not used, -1 for one
  // refused.
  int load(const std::string& bytes) {
    drive.write("VELTRA.MSG", bytes);
    job.messageFilePath = path;
    return loadMessageFile(job);
  }

  TempDrive drive;
  ScanJob job;
  // The path lives in the fixture, so job.messageFilePath keeps pointing at valid storage across
  // repeated load calls.
  char path[16] = "C:\\VELTRA.MSG";
};

TEST_F(MessageFileTest, ReplacesOnlyTheMessagesItHolds) {
  EXPECT_EQ(load(MessageFile().add(1023, "Lade Daten.").bytes()), 0);
  EXPECT_STREQ(messageText(1023), "Lade Daten.");
  EXPECT_STREQ(messageText(1016), "Performing Self-Check");
}

// Number 1025 has no built-in text, so its record is stepped over by its length rather than
// stopping the read.
TEST_F(MessageFileTest, UnknownNumbersAreSkippedAndLaterRecordsStillRead) {
  EXPECT_EQ(load(MessageFile().add(1025, "nobody").add(1023, "after").bytes()), 0);
  EXPECT_STREQ(messageText(1023), "after");
  EXPECT_EQ(messageText(1025), nullptr);
}

// Each case offers a replacement for 1023, yet the built-in text survives. A disabled marker or
// filler with no byte 26 yields 0, while a foreign first line or version 1 yields -1.
TEST_F(MessageFileTest, FilesThatAreNotUsed) {
  struct Case {
    const char* name;
    MessageFile file;
    int result;
  };
  MessageFile disabled, foreign, oldVersion, noFillerEnd;
  disabled.firstLine = std::string(kMessageFileDisabled) + "  \r";
  foreign.firstLine = "Some other text file";
  oldVersion.version = 1;
  noFillerEnd.filler = std::string(512, 'x');  // the header follows at once
  const Case cases[] = {
      {"marked as not to be used", disabled, 0},
      {"no marker on line 1", foreign, -1},
      {"format version 1", oldVersion, -1},
      {"no byte 26 in the first 512 filler bytes", noFillerEnd, 0},
  };
  // Each case is taken by value, so add() changes only the copy and the table stays as declared.
  for (Case c : cases) {
    c.file.add(1023, "replaced");
    resetMessageTexts();
    EXPECT_EQ(load(c.file.bytes()), c.result) << c.name;
    EXPECT_STREQ(messageText(1023), "Loading data files.") << c.name;
  }
  // An empty file, a null path and a file that does not exist are all refused with -1.
  EXPECT_EQ(load(""), -1);
  job.messageFilePath = nullptr;
  EXPECT_EQ(loadMessageFile(job), -1);
  char missing[] = "C:\\NONE.MSG";
  job.messageFilePath = missing;
  EXPECT_EQ(loadMessageFile(job), -1);
}

TEST_F(MessageFileTest, RecordRunningPastTheEndIsIgnored) {
  // The third argument makes the 1023 record run past the end of the data, so only that record is
  // dropped, while the complete 1016 record before it still applies.
  EXPECT_EQ(load(MessageFile().add(1016, "kept").add(1023, "short", 40).bytes()), 0);
  EXPECT_STREQ(messageText(1016), "kept");
  EXPECT_STREQ(messageText(1023), "Loading data files.");
}

// The 600-byte text is kept as its first 511 bytes, and the next record still loads, so the rest
// of the long record is skipped by its length.
TEST_F(MessageFileTest, LongTextIsCutAt511) {
  std::string longText(600, 'a');
  EXPECT_EQ(load(MessageFile().add(1023, longText).add(1016, "next").bytes()), 0);
  EXPECT_EQ(std::string(messageText(1023)), std::string(511, 'a'));
  EXPECT_STREQ(messageText(1016), "next");
}

// A translation is accepted only when its ^n%x^ arguments match the built-in text; order and
// widths may differ. Otherwise the built-in text stays, as the checks below show.
TEST_F(MessageFileTest, TranslationMustTakeItsArgumentsLikeTheBuiltInText) {
  EXPECT_EQ(load(MessageFile()
                     .add(1001, "Virus ^2%s^ in ^1%s^")  // reordered: used
                     .add(1021, "^1%d^ ok")              // integer for a text: refused
                     .add(1022, "^1%s^ and ^2%s^")       // an argument too many: refused
                     .add(1024, "no argument at all")    // an argument too few: refused
                     .add(2001, "%s unmarked")           // takes no argument: refused
                     .add(1029, "^3%s^ V^1%3d^.^2%d^")   // widths may change
                     .bytes()),
            0);
  EXPECT_STREQ(messageText(1001), "Virus ^2%s^ in ^1%s^");
  EXPECT_STREQ(messageText(1021), "^1%s^ ok!");
  EXPECT_STREQ(messageText(1022), "^1%s^ has been modified!");
  EXPECT_STREQ(messageText(1024), "File ^1%s^ may not be executable!");
  EXPECT_STREQ(messageText(2001), "Scanning file ^1%s^ ");
  EXPECT_STREQ(messageText(1029), "^3%s^ V^1%3d^.^2%d^");
}

// Every truncation of a good file loads without reading past a record:
// a message is either the built-in text or its complete translation.
TEST_F(MessageFileTest, EveryTruncationIsSafe) {
  std::string whole =
      MessageFile().add(1016, "first text").add(1025, "skip").add(1023, "last").bytes();
  // Each prefix, from zero bytes to the whole file, is loaded afresh. The last pass loads
  // everything, which is why 1023 ends as "last".
  for (size_t length = 0; length <= whole.size(); ++length) {
    resetMessageTexts();
    load(whole.substr(0, length));
    // Both numbers have built-in texts, so messageText is never null here; building a std::string
    // from a null pointer would be undefined.
    std::string text1016 = messageText(1016), text1023 = messageText(1023);
    EXPECT_TRUE(text1016 == "first text" || text1016 == "Performing Self-Check") << length;
    EXPECT_TRUE(text1023 == "last" || text1023 == "Loading data files.") << length;
  }
  EXPECT_STREQ(messageText(1023), "last");
}

}  // namespace
}  // namespace sv
