// The sv command-line parser, /LOAD files, option lookup, the usage screen
// and applying option arguments, on a job whose shown messages are recorded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "sv/control/options.h"
#include "sv/data/lists.h"
#include "sv/data/tree.h"
#include "host/host.h"
#include "sv/messages/console.h"
#include "sv/messages/messages.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace sv {
namespace {

// One shown message: its number and its first text argument, if any.
struct Shown {
  // Message number as passed in the display request; it is compared as is, so a test must list
  // every message it expects, in order.
  uint16_t number;
  std::string text;
  // The defaulted equality lets EXPECT_EQ compare whole vectors of Shown, number and text
  // together.
  bool operator==(const Shown&) const = default;
  // Lets gtest print a failing Shown as its number and quoted text instead of raw bytes.
  friend void PrintTo(const Shown& shown, std::ostream* out) {
    *out << shown.number << " \"" << shown.text << "\"";
  }
};
// The display hook is a plain function with no room for a fixture pointer, so it reaches the
// fixture's list through this global. SetUp points it at shown_ and TearDown clears it.
// recordMessage dereferences it unchecked, so it must be set before the parser can show anything.
std::vector<Shown>* shownMessages = nullptr;

// Messages whose first argument is a text.
bool textArgument(uint16_t number) {
  // Only for these numbers is arguments[0] read as a C string; for any other number Shown.text
  // stays empty, which is why entries such as {9011, ""} carry no text.
  return number < 1000 || number == 9005 || number == 9006 || number == 1041;
}

int recordMessage(ScanJob&, const MessageRequest& request) {
  // The key-wait prompt is answered and never recorded, so a run that pauses (the usage screen
  // sets PAUSE) adds nothing to shown_ for it.
  if (request.number == 1007) return 1;  // the key wait's prompt
  std::string text;
  // The low byte of count is the argument count. The text is taken only when there is at least one
  // argument, it is non-null and the number carries text.
  if ((request.count & 0xFF) > 0 && request.arguments[0] != nullptr && textArgument(request.number))
    text = static_cast<const char*>(request.arguments[0]);
  shownMessages->push_back({request.number, text});
  return 1;
}

// A job made ready for parsing: its own heap copy of the option table, the usage list, a zeroed
// work buffer, the recording display hook, and drive C mapped onto the temporary tree.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    mapping_ = std::make_unique<support::DriveMapping>(tree_, "C={root}");
    job_.optionTable = newOptionTable();
    ASSERT_NE(job_.optionTable, nullptr);
    job_.usageMessages = kUsage;
    // The buffer gets kGuardBytes beyond workBufferSize. LoadFileOfAnySizeOrContent expects a word
    // no longer than workBufferSize - 1 and no read past the buffer.
    job_.workBuffer = static_cast<uint8_t*>(std::calloc(job_.workBufferSize + kGuardBytes, 1));
    job_.display = recordMessage;
    shownMessages = &shown_;
  }
  // Frees every argument string still held in the table, but never kArgumentPlaceholder.
  // applyOptionArguments leaves the placeholder in an entry whose argument it moved into the job,
  // and that job field is freed below instead.
  void TearDown() override {
    // The table ends at the first entry whose name is null.
    for (OptionEntry* entry = job_.optionTable; entry != nullptr && entry->name != nullptr;
         ++entry) {
      if (entry->argument != nullptr && entry->argument != kArgumentPlaceholder)
        std::free(const_cast<char*>(entry->argument));
    }
    std::free(job_.optionTable);
    // Frees every object slot; unused slots are null, and free(nullptr) does nothing.
    for (char*& object : job_.objects) std::free(object);
    for (char* field : {job_.serverName, job_.reportFileName, job_.validationFileName,
                        job_.excludeFileName, job_.moveDirectory})
      std::free(field);
    std::free(job_.workBuffer);
    shownMessages = nullptr;
    mapping_.reset();
  }

  // Prepends "sv" as argv[0], so an empty list gives argc 1. argv_ points into the local args, so
  // the pointers are valid only for this call.
  int parse(std::vector<std::string> args) {
    args.insert(args.begin(), "sv");
    argv_.clear();
    for (std::string& arg : args) argv_.push_back(arg.data());
    return parseArguments(job_, static_cast<int>(argv_.size()), argv_.data());
  }
  void write(const std::string& name, const std::string& content) { tree_.write(name, content); }
  // Looks an entry up by bit alone and dereferences it, so the bit must be in the table.
  const char* argument(uint32_t bit) { return findOption(job_, bit, nullptr)->argument; }
  // Reads up to the first null slot. With 40 objects, FortyObjectsAndNoMore checks that slot 40 is
  // still null.
  std::vector<std::string> objects() {
    std::vector<std::string> list;
    for (size_t i = 0; job_.objects[i] != nullptr; ++i) list.push_back(job_.objects[i]);
    return list;
  }

  // The same usage list that setupJob stage 0 installs: message 400, ended by 0.
  static constexpr uint16_t kUsage[] = {400, 0};
  support::TempTree tree_;
  // Bound to tree_'s root. tree_ is declared first and so is constructed first, since members are
  // initialised in declaration order.
  const std::string& root_ = tree_.root();
  // Reset in TearDown so the mapping goes before the tree it points into.
  std::unique_ptr<support::DriveMapping> mapping_;
  ScanJob job_;
  std::vector<Shown> shown_;
  std::vector<char*> argv_;
};

// With bit 0 the lookup is by name: whole option words, case ignored, with the argument text after
// the word not part of the match. With a bit and a null name it returns the first entry carrying
// that bit, so "?" is found ahead of "HELP".
TEST_F(Options, FindOptionMatchesWholeNamesIgnoringCase) {
  EXPECT_EQ(findOption(job_, 0, "af")->bit, kOptAf);
  EXPECT_EQ(findOption(job_, 0, "Sub")->bit, kOptSub);
  EXPECT_EQ(findOption(job_, 0, "HELP")->bit, kOptHelp);
  EXPECT_EQ(findOption(job_, 0, "A"), nullptr);
  EXPECT_EQ(findOption(job_, 0, "AFX"), nullptr);
  EXPECT_EQ(findOption(job_, 0, ""), nullptr);
  EXPECT_STREQ(findOption(job_, kOptLoad, nullptr)->name, "LOAD    <filename>");
  EXPECT_STREQ(findOption(job_, kOptHelp, nullptr)->name, "?");  // ? comes before HELP
}

// One parser case: name becomes the gtest case name, result is parseArguments' return, and flags
// and flags2 are the expected optionFlags and optionFlags2. shown lists the expected messages in
// order.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  int result;
  uint32_t flags;
  uint32_t flags2;
  std::vector<Shown> shown;
};

// Runs each ParseCase on a fresh Options fixture.
class ParseTable : public Options, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseTable, ResultFlagsAndMessages) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parse(c.args), c.result);
  EXPECT_EQ(job_.optionFlags, c.flags);
  EXPECT_EQ(job_.optionFlags2, c.flags2);
  EXPECT_EQ(shown_, c.shown);
}

// 40 characters. The unknown-option message quotes only the first 31 of them (UnknownLongCut).
const std::string kLong(40, 'Q');

// What these cases show. "/" and "-" both start options, in any case. An unknown option gives -4
// with 9005. A missing argument gives -3, where the next word starting with "/" or "-" counts as
// missing: 9006 names the option, then 9011 follows. A conflict gives -5: 9006 names the later
// option, then 9010 follows. Bits set before the failing word stay set. Order matters, since BOOT
// then SUB passes but SUB then BOOT is refused. Every "?" form sets HELP, and the second-word
// options land in optionFlags2. An argument of 511 characters is taken and one of 512 refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTable,
    ::testing::Values(
        ParseCase{"SlashLower", {"/af", "x"}, 0, kOptAf, 0, {}},
        ParseCase{"DashUpper", {"-AF", "x"}, 0, kOptAf, 0, {}},
        ParseCase{"UnknownPrefix", {"/A"}, -4, 0, 0, {{9005, "A"}}},
        ParseCase{"UnknownLongCut", {"/" + kLong}, -4, 0, 0, {{9005, std::string(31, 'Q')}}},
        ParseCase{"ArgumentMissingAtEnd",
                  {"/SUB", "/AF"},
                  -3,
                  kOptSub | kOptAf,
                  0,
                  {{9006, "AF      <filename>"}, {9011, ""}}},
        ParseCase{"ArgumentIsOption",
                  {"-af", "/SUB"},
                  -3,
                  kOptAf,
                  0,
                  {{9006, "AF      <filename>"}, {9011, ""}}},
        ParseCase{"ArgumentIsDashWord",
                  {"/REPORT", "-x"},
                  -3,
                  kOptReport,
                  0,
                  {{9006, "REPORT  <filename>"}, {9011, ""}}},
        ParseCase{"CfThenAf",
                  {"/CF", "x", "/AF", "y"},
                  -5,
                  kOptCf,
                  0,
                  {{9006, "AF      <filename>"}, {9010, ""}}},
        ParseCase{"DelThenMove",
                  {"/DEL", "/MOVE", "d"},
                  -5,
                  kOptDel,
                  0,
                  {{9006, "MOVE   <directory>"}, {9010, ""}}},
        ParseCase{
            "MoveThenDel", {"/MOVE", "d", "/DEL"}, -5, kOptMove, 0, {{9006, "DEL"}, {9010, ""}}},
        ParseCase{"AlertThenListen",
                  {"/ALERT", "s", "/LISTEN", "s"},
                  -5,
                  kOptAlert,
                  0,
                  {{9006, "LISTEN  <server>"}, {9010, ""}}},
        ParseCase{"AvThenRv", {"/AV", "/RV"}, -5, kOptAv, 0, {{9006, "RV"}, {9010, ""}}},
        ParseCase{"BootThenSub", {"/BOOT", "/SUB"}, 0, kOptBoot | kOptSub, 0, {}},
        ParseCase{"SubThenBoot", {"/SUB", "/BOOT"}, -5, kOptSub, 0, {{9006, "BOOT"}, {9010, ""}}},
        ParseCase{"BareQuestionMark", {"?"}, 0, kOptHelp, 0, {}},
        ParseCase{"QuestionWord", {"?x"}, 0, kOptHelp, 0, {}},
        ParseCase{"SlashQuestion", {"/?"}, 0, kOptHelp, 0, {}},
        ParseCase{"DashHelp", {"-HELP"}, 0, kOptHelp, 0, {}},
        ParseCase{"SecondWord",
                  {"/append", "/NOBREAK", "/PLAD", "/VIRLIST", "/PAUSE"},
                  0,
                  kOptPause,
                  kOpt2Append | kOpt2NoBreak | kOpt2Plad | kOpt2VirList,
                  {}},
        ParseCase{"OptionArgumentTooLong",
                  {"/MOVE", std::string(512, 'd')},
                  -3,
                  kOptMove,
                  0,
                  {{9006, "MOVE   <directory>"}}},
        ParseCase{"LongestOptionArgument", {"/MOVE", std::string(511, 'd')}, 0, kOptMove, 0, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// No word after argv[0] gives -1. A null table gives -2, even with a valid option present.
TEST_F(Options, NoArgumentsAndNoTable) {
  EXPECT_EQ(parse({}), -1);
  std::free(job_.optionTable);
  job_.optionTable = nullptr;
  EXPECT_EQ(parse({"/SUB"}), -2);
}

TEST_F(Options, BadFlagWordInTable) {
  // The table is the job's heap copy from SetUp, so it can be written. A flag word the parser does
  // not handle (2 here) makes parsing fail with -11.
  const_cast<OptionEntry*>(findOption(job_, kOptSub, nullptr))->flagWord = 2;
  EXPECT_EQ(parse({"/SUB"}), -11);
}

// A repeated option keeps its last argument. File names have "/" turned into "\", while the ALERT
// server name keeps its "/".
TEST_F(Options, LaterArgumentReplacesEarlier) {
  ASSERT_EQ(parse({"/AF", "a", "/AF", "b", "/REPORT", "C:/out/r.txt", "/ALERT", "host/x"}), 0);
  EXPECT_STREQ(argument(kOptAf), "b");
  EXPECT_STREQ(argument(kOptReport), "C:\\out\\r.txt");
  EXPECT_STREQ(argument(kOptAlert), "host/x");  // server names are kept as typed
}

// Objects keep their command-line order, with options between them skipped. Slashes become
// backslashes, and objectIndex counts the objects.
TEST_F(Options, ObjectsKeepTheirOrderWithBackslashes) {
  ASSERT_EQ(parse({"C:/ARCHIVE", "/SUB", "games\\x.exe", "games/y.exe", "D:"}), 0);
  EXPECT_EQ(objects(),
            (std::vector<std::string>{"C:\\ARCHIVE", "games\\x.exe", "games\\y.exe", "D:"}));
  EXPECT_EQ(job_.objectIndex, 4);
}

// parseArguments adds to the objects already held, so the list is freed and objectIndex reset
// before the second parse. Forty objects pass silently; a forty-first gives -12 with message 1047,
// and slot 40 stays null.
TEST_F(Options, FortyObjectsAndNoMore) {
  std::vector<std::string> args;
  for (int i = 0; i < 40; ++i) args.push_back("F" + std::to_string(i));
  EXPECT_EQ(parse(args), 0);
  EXPECT_EQ(objects().size(), 40u);
  EXPECT_TRUE(shown_.empty());
  for (char*& object : job_.objects) {
    std::free(object);
    object = nullptr;
  }
  job_.objectIndex = 0;
  args.push_back("F40");
  EXPECT_EQ(parse(args), -12);
  EXPECT_EQ(shown_, (std::vector<Shown>{{1047, ""}}));
  EXPECT_EQ(job_.objects[40], nullptr);
}

// Linux paths are resolved through the links on the way to them; objects
// stay Linux paths for the scan to map, arguments take their DOS path on a
// drive and stay Linux paths elsewhere.
TEST_F(Options, LinuxPathsAreResolvedObjectsAndArguments) {
  std::filesystem::create_directories(root_ + "/srv/Archive");
  std::filesystem::create_directory_symlink(root_ + "/srv", root_ + "/link");
  // The system temporary directory, which the test treats as lying outside drive C's root, so
  // EXCLUDE gives no DOS path there.
  std::string outside = std::filesystem::temp_directory_path().string();
  ASSERT_EQ(parse({root_ + "/link/Archive", root_ + "/srv/Archive/*.EXE", root_ + "/srv/none.exe",
                   "/REPORT", root_ + "/link/r.txt", "/EXCLUDE", outside + "/none.txt", "/sub"}),
            0);
  // canonical resolves any links in root_ itself too, so the expected paths use it. Objects name
  // the real directories, not /link.
  std::string real = std::filesystem::canonical(root_).string();
  EXPECT_EQ(objects(), (std::vector<std::string>{real + "/srv/Archive", real + "/srv/Archive/*.EXE",
                                                 real + "/srv/none.exe"}));
  // root_/link/r.txt resolves through the link to root_/srv/r.txt, which lies under C's root and
  // so becomes C:\srv\r.txt. The last part need not exist.
  EXPECT_STREQ(argument(kOptReport), "C:\\srv\\r.txt");
  // Outside every drive the argument stays a resolved Linux path, even though none.txt does not
  // exist.
  EXPECT_EQ(argument(kOptExclude),
            std::filesystem::canonical(outside).string() + "/none.txt");
  EXPECT_EQ(job_.optionFlags, kOptReport | kOptExclude | kOptSub);
}

// The word starts with "/", and its directory does not exist, so it is taken as an option: -4 with
// 9005.
TEST_F(Options, SlashWordNamingNothingIsAnUnknownOption) {
  EXPECT_EQ(parse({root_ + "/none/x"}), -4);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].number, 9005);
}

// Words in the file may be split by CR LF, tab or space, and they are echoed on the console. They
// follow the command line, so "D:" comes before the file's "C:". After loading, LOAD's argument is
// the placeholder, and 1041 reports the file name.
TEST_F(Options, LoadFileWordsComeAfterTheCommandLine) {
  write("opts.txt", "/SUB\r\n/REPORT\tr.txt C:\n");
  support::ConsoleSink sink;
  ASSERT_EQ(parse({"/LOAD", "C:\\opts.txt", "D:"}), 0);
  consoleFlush();  // the echoed words wait for their line's end
  std::string out = sink.take();
  EXPECT_NE(out.find("/SUB /REPORT "), std::string::npos);
  EXPECT_EQ(objects(), (std::vector<std::string>{"D:", "C:"}));
  EXPECT_EQ(job_.optionFlags, kOptSub | kOptReport);
  EXPECT_STREQ(argument(kOptReport), "r.txt");
  EXPECT_EQ(argument(kOptLoad), kArgumentPlaceholder);
  EXPECT_EQ(shown_, (std::vector<Shown>{{1041, "C:\\opts.txt"}}));
}

// The first file holds 20 words: "/LOAD", "second.txt" and A0 to A17. The nested file adds words
// until 30 are taken in all, so B0 to B9 come in and the list has 18 + 10 = 28 objects.
TEST_F(Options, LoadFilesTakeThirtyWordsInAll) {
  std::string first = "/LOAD second.txt";
  for (int i = 0; i < 18; ++i) first += " A" + std::to_string(i);  // 20 words
  std::string second;
  for (int i = 0; i < 20; ++i) second += " B" + std::to_string(i);
  write("first.txt", first);
  write("second.txt", second);
  ASSERT_EQ(parse({"/load", "first.txt"}), 0);
  std::vector<std::string> list = objects();
  ASSERT_EQ(list.size(), 28u);  // 18 + the first 10 words of the second file
  EXPECT_EQ(list[17], "A17");
  EXPECT_EQ(list[18], "B0");
  EXPECT_EQ(list[27], "B9");
}

// W0 to W29 are taken; W30 is dropped without a message.
TEST_F(Options, ThirtyFirstWordOfAFileIsIgnored) {
  std::string words;
  for (int i = 0; i < 31; ++i) words += "W" + std::to_string(i) + "\n";
  write("many.txt", words);
  ASSERT_EQ(parse({"/LOAD", "many.txt"}), 0);
  EXPECT_EQ(objects().size(), 30u);
  EXPECT_EQ(objects().back(), "W29");
}

// A file loading itself gives -7 with 9012 last, and the name match ignores case (SELF.TXT). A
// missing file gives -6 with 9006 naming LOAD, then 9007. A fault inside a file is reported as on
// the command line: -3 ending in 9011.
TEST_F(Options, LoadFileFailures) {
  write("self.txt", "/SUB /load SELF.TXT");
  EXPECT_EQ(parse({"/LOAD", "self.txt"}), -7);
  EXPECT_EQ(shown_.back(), (Shown{9012, ""}));
  shown_.clear();
  EXPECT_EQ(parse({"/LOAD", "missing.txt"}), -6);
  EXPECT_EQ(shown_, (std::vector<Shown>{{9006, "LOAD    <filename>"}, {9007, ""}}));
  shown_.clear();
  write("bad.txt", "/SUB /AF");
  EXPECT_EQ(parse({"/LOAD", "bad.txt"}), -3);
  EXPECT_EQ(shown_.back(), (Shown{9011, ""}));
}

// A 20000-byte file with no separator becomes one word cut to workBufferSize - 1 characters.
TEST_F(Options, LoadFileOfAnySizeOrContent) {
  write("big.txt", std::string(20000, 'x'));  // one word, no separator
  ASSERT_EQ(parse({"/LOAD", "big.txt"}), 0);
  ASSERT_EQ(objects().size(), 1u);
  EXPECT_EQ(objects()[0].size(), size_t{job_.workBufferSize} - 1);
  std::string binary;
  for (int i = 0; i < 40000; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  write("binary.bin", binary);
  // Clears the word from the first load so the binary file's words start a fresh list.
  std::free(job_.objects[0]);
  job_.objects[0] = nullptr;
  job_.objectIndex = 0;
  // Any result; nothing is read past the buffer.
  support::consoleOutput([&] {
    parse({"/LOAD", "binary.bin"});
    consoleFlush();
  });
}

// Shows 400, then 225, then one message per table entry, in table order. Each carries the option's
// name after a "/", padded to 21 characters. The screen also sets PAUSE and raises runSemaphore.
TEST_F(Options, UsageScreenListsEveryOptionInTableOrder) {
  usageScreen(job_);
  EXPECT_NE(job_.optionFlags & kOptPause, 0u);
  EXPECT_GT(job_.runSemaphore.load(), 0);
  ASSERT_EQ(shown_.size(), 34u);
  EXPECT_EQ(shown_[0], (Shown{400, ""}));
  EXPECT_EQ(shown_[1], (Shown{225, ""}));
  EXPECT_EQ(shown_[2], (Shown{105, "/?                   "}));
  EXPECT_EQ(shown_[5], (Shown{110, "/AF      <filename>  "}));
  EXPECT_EQ(shown_[33], (Shown{250, "/VIRLIST             "}));
  // Every entry's message number must match its helpMessage, which pins the table order.
  const OptionEntry* table = builtInOptionTable();
  for (size_t i = 0; table[i].name != nullptr; ++i)
    EXPECT_EQ(shown_[i + 2].number, table[i].helpMessage);
}

// Stage 2 moves each argument into its job field and leaves the placeholder in the table. FAST
// halves scanWindowSize to 1024.
TEST_F(Options, ArgumentsMoveIntoTheJob) {
  ASSERT_EQ(parse({"/REPORT", "r.txt", "/MOVE", "C:\\quar", "/RF", "v.dat", "/EXCLUDE", "ex.txt",
                   "/LISTEN", "server", "/FAST"}),
            0);
  ASSERT_EQ(applyOptionArguments(job_, 2), 0);
  EXPECT_STREQ(job_.reportFileName, "r.txt");
  EXPECT_STREQ(job_.moveDirectory, "C:\\quar");
  EXPECT_STREQ(job_.validationFileName, "v.dat");
  EXPECT_STREQ(job_.excludeFileName, "ex.txt");
  EXPECT_STREQ(job_.serverName, "server");
  EXPECT_EQ(job_.scanWindowSize, 1024);
  for (uint32_t bit : {kOptReport, kOptMove, kOptRf, kOptExclude, kOptListen})
    EXPECT_EQ(argument(bit), kArgumentPlaceholder);
  // Stage 3 with new arguments replaces the old ones; without FAST the window is 2048.
  job_.optionFlags &= ~kOptFast;
  // The new REPORT argument replaces the placeholder, while MOVE's entry still holds the
  // placeholder. Stage 3 therefore replaces reportFileName and keeps moveDirectory.
  ASSERT_EQ(parse({"/REPORT", "s.txt"}), 0);
  ASSERT_EQ(applyOptionArguments(job_, 3), 0);
  EXPECT_STREQ(job_.reportFileName, "s.txt");
  EXPECT_STREQ(job_.moveDirectory, "C:\\quar");
  EXPECT_EQ(job_.scanWindowSize, 2048);
}

// prepareRun after parsing and applying the arguments.
class Prepare : public Options {
 protected:
  // A parse failure comes back raised by 100, so it cannot be mistaken for a prepareRun result.
  // Stage 2's result is not checked.
  int prepare(std::vector<std::string> args) {
    int parsed = parse(std::move(args));
    if (parsed != 0) return 100 + parsed;
    applyOptionArguments(job_, 2);
    return prepareRun(job_);
  }
  // Replaces the drive table. ",ro" marks a drive that cannot be written
  // (ReportThatCannotBeWritten), and ",net" marks a drive that only /ADN takes
  // (AllDrivesOfTheRightKind).
  void useDrives(const std::string& map) { mapping_->remap(map); }
  std::string read(const std::string& name) { return tree_.read(name); }
  // Closes and clears the report, so the next prepare opens a fresh one and nothing is left open.
  void closeReport() {
    if (job_.reportFile != nullptr) std::fclose(job_.reportFile);
    job_.reportFile = nullptr;
  }
};

// By default an existing report is overwritten; with APPEND its old text stays at the start. The
// opened report also goes into ownFilesList.
TEST_F(Prepare, ReportIsOverwrittenOrAppended) {
  write("r.txt", "old\n");
  ASSERT_EQ(prepare({"/REPORT", "C:\\r.txt"}), 0);
  ASSERT_NE(job_.reportFile, nullptr);
  EXPECT_EQ(listFind(job_.ownFilesList, "C:\\r.txt", false), 1);
  closeReport();
  EXPECT_EQ(read("r.txt").find("old"), std::string::npos);
  write("a.txt", "old\n");
  ASSERT_EQ(prepare({"/REPORT", "a.txt", "/APPEND"}), 0);
  closeReport();
  EXPECT_EQ(read("a.txt").rfind("old\n", 0), 0u);
}

// A read-only drive, a missing directory and an unknown drive each fail alike: -1, no file left
// open, and 9006 naming REPORT, then 9009.
TEST_F(Prepare, ReportThatCannotBeWritten) {
  std::filesystem::create_directories(root_ + "/ro");
  useDrives("C=" + root_ + ";D=" + root_ + "/ro,ro");
  for (const char* name : {"D:\\r.txt", "C:\\none\\r.txt", "Q:\\r.txt"}) {
    SCOPED_TRACE(name);
    shown_.clear();
    EXPECT_EQ(prepare({"/REPORT", name}), -1);
    EXPECT_EQ(job_.reportFile, nullptr);
    EXPECT_EQ(shown_, (std::vector<Shown>{{9006, "REPORT  <filename>"}, {9009, ""}}));
  }
}

TEST_F(Prepare, MoveDirectoryIsNormalised) {
  std::filesystem::create_directories(root_ + "/quar");
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\quar\\*.*", "C:\\quar\\"}, {"C:\\quar", "C:\\quar\\"},     {"C:/quar/.", "C:\\quar\\"},
      {"quar\\", "C:\\quar\\"},        {"C:\\quar\\..", "C:\\quar\\"},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    ASSERT_EQ(prepare({"/MOVE", given}), 0);
    EXPECT_STREQ(job_.moveDirectory, expected);
    EXPECT_EQ(listFind(job_.moveDirList, expected, false), 1);
  }
  shown_.clear();
  EXPECT_EQ(prepare({"/MOVE", "C:\\none"}), -1);
  EXPECT_EQ(shown_, (std::vector<Shown>{{9006, "MOVE   <directory>"}, {9008, ""}}));
}

// STD installs these six extensions in this order, and the list ends with a null.
TEST_F(Prepare, StandardExtensions) {
  ASSERT_EQ(prepare({"/STD"}), 0);
  std::vector<std::string> list;
  for (const char* const* e = job_.extensionList; *e != nullptr; ++e) list.push_back(*e);
  EXPECT_EQ(list, (std::vector<std::string>{"EXE", "COM", "SYS", "BIN", "OVL", "DLL"}));
}

// ADL appends drives C, D and R after the given object and leaves out the ",net" drive N. ADN
// takes only N. Objects and flags are reset between the two runs.
TEST_F(Prepare, AllDrivesOfTheRightKind) {
  for (const char* dir : {"d", "n", "r"}) std::filesystem::create_directories(root_ + "/" + dir);
  useDrives("C=" + root_ + ";D=" + root_ + "/d;N=" + root_ + "/n,net;R=" + root_ + "/r,ro");
  ASSERT_EQ(prepare({"X1", "/ADL"}), 0);
  EXPECT_EQ(objects(), (std::vector<std::string>{"X1", "C:", "D:", "R:"}));
  for (char*& object : job_.objects) {
    std::free(object);
    object = nullptr;
  }
  job_.objectIndex = 0;
  job_.optionFlags = 0;
  ASSERT_EQ(prepare({"/ADN"}), 0);
  EXPECT_EQ(objects(), (std::vector<std::string>{"N:"}));
}

// 38 objects plus drives C and D reach 40. prepareRun returns -1 with 1047, and the list ends with
// 40 entries.
TEST_F(Prepare, DrivesFillingTheObjectListAreRefused) {
  std::vector<std::string> args;
  for (int i = 0; i < 38; ++i) args.push_back("F" + std::to_string(i));
  args.push_back("/ADL");
  std::filesystem::create_directories(root_ + "/d");
  useDrives("C=" + root_ + ";D=" + root_ + "/d");
  EXPECT_EQ(prepare(args), -1);
  EXPECT_EQ(objects().size(), 40u);
  EXPECT_EQ(shown_, (std::vector<Shown>{{1047, ""}}));
}

// AF creates a missing file. It opens the tree, adds the file to ownFilesList and shows 1030 and
// 1031. CF needs an existing file: -1, with 9006 naming CF, then 9007. The tree is closed and the
// flags cleared before the second run.
TEST_F(Prepare, ValidationFileIsCreatedOrMustExist) {
  ASSERT_EQ(prepare({"/AF", "C:\\val.dat"}), 0);
  EXPECT_TRUE(job_.validationTree.open);
  EXPECT_EQ(listFind(job_.ownFilesList, "C:\\val.dat", false), 1);
  EXPECT_EQ(shown_, (std::vector<Shown>{{1030, ""}, {1031, ""}}));
  closeTree(job_.validationTree);
  job_.optionFlags = 0;
  shown_.clear();
  EXPECT_EQ(prepare({"/CF", "C:\\none.dat"}), -1);
  EXPECT_EQ(shown_, (std::vector<Shown>{{9006, "CF      <filename>"}, {9007, ""}}));
}

// A missing clean.dat does not fail the run. It returns 0 with removal not loaded and shows 9051.
// The path points at a local array, so it is cleared before the array goes out of scope.
TEST_F(Prepare, MissingCleanDataLeavesRemovalOff) {
  char path[] = "C:\\clean.dat";
  job_.cleanDataPath = path;
  EXPECT_EQ(prepare({"/CLEAN"}), 0);
  EXPECT_FALSE(job_.removalLoaded);
  EXPECT_EQ(shown_, (std::vector<Shown>{{9051, ""}}));
  job_.cleanDataPath = nullptr;
}

}  // namespace
}  // namespace sv
