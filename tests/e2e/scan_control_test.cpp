// scan's program control through the real program: the usage text, the
// screen pause and its keys, breaks, exit codes, the report header, the
// staleness question, /MANY, the target limit and the hidden text.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const std::string kBanner =
    "SCAN version 2.00  Copyright Veltra, virus scanner for DOS-era software\n";
const std::string kClosingErr = kBanner + "\n\n" + kBanner + "\n";
const std::string kClosing = "SCAN finds the viruses it knows; keep your copy current.\n";
const std::string kPrompt = " More? ( H = Help ) ";
const std::string kErase = "\r" + std::string(64, ' ') + "\r";
const std::string kHelp =
    "Press space or PgDn to get 24 more lines.\nPress Enter or down arrow to get 1 more "
    "line.\nPress N or Q to quit.\n";
const std::string kStale =
    "Attention: This version of SHIELDSC may be out of date.\n"
    "Its virus signatures are more than six months old.\n"
    "Ask the supplier of your copy for a current version.\n"
    "Continue anyway? [Y/n] ";
const std::string kUsageFirst =
    "Usage:    ZEPSCAN d1: ... d26: /A /ADx /AF filename /AG filename /AV filename\n";
const std::string kScanning = "Scanning for known viruses.\n";
const std::string kNoViruses = " No viruses found.\n";
// Each target on drive C: shows its label first.
const std::string kLabel = "\nDrive C: has no volume label.\n";
// A run over one file: the status line ends, then the summary.
const std::string kFileRun = kScanning + kLabel + "\n" + kNoViruses;

// A tree with one small program, the usual single target.
struct Tree : e2e::DriveTree {
  Tree() { write("A.COM", "\xC3"); }
};

// terminal: standard output is a terminal (keys stay piped), where the
// screen pauses.
e2e::Result run(const e2e::DriveTree& tree, std::vector<std::string> args, std::string keys = "",
                bool terminal = false) {
  e2e::Run r;
  r.args = std::move(args);
  r.stdinText = std::move(keys);
  r.terminal = terminal;
  return e2e::runProgram(VELTRA_SCAN, r, tree);
}

// The text between pauses, split at each prompt.
std::vector<std::string> pages(const std::string& out) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = out.find(kPrompt); at != std::string::npos; at = out.find(kPrompt, start)) {
    parts.push_back(out.substr(start, at - start));
    start = at + kPrompt.size();
  }
  parts.push_back(out.substr(start));
  return parts;
}

size_t lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ScanControl, NoArgumentsGiveTheUsageTextAndCode2) {
  Tree tree;
  e2e::Result r = run(tree, {}, "", true);
  EXPECT_EQ(r.exitCode, 2);
  // The bell rings only where standard error is a terminal.
  EXPECT_EQ(r.err, kClosingErr);
  // The staleness question is answered by the end of input (Enter: yes).
  ASSERT_EQ(r.out.rfind(kStale + "Yes\n" + kUsageFirst, 0), 0u) << r.out;
  // The closing lines pause too.
  EXPECT_NE(r.out.find(kClosing), std::string::npos);
  EXPECT_EQ(r.out.find('\a'), std::string::npos);
  for (const char* hidden : {"/MANY", "/MAINT", "/NOMEM", "/CHKHI", "/M "}) {
    EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;
  }
  // The pause answered by the end of input: one more line each time.
  std::vector<std::string> parts = pages(r.out);
  ASSERT_GT(parts.size(), 2u);
  EXPECT_EQ(parts[1].rfind(kErase, 0), 0u);
}

TEST(ScanControl, PauseAfter23LinesObeysItsKeys) {
  struct Case {
    const char* name;
    std::string keys;
    std::vector<size_t> pageLines;  // lines printed between the pauses, closing excluded
    bool help;
  };
  const Case cases[] = {
      {"q", "q", {23}, false},
      {"Q folded", "Q", {23}, false},
      {"n", "n", {23}, false},
      {"Ctrl-C as a key", "\x03", {23}, false},
      {"Enter then q", "\nq", {23, 1}, false},
      {"y is one more line", "yq", {23, 1}, false},
      {"down arrow", "\x1b[Bq", {23, 1}, false},
      {"down arrow of the application mode", "\x1bOBq", {23, 1}, false},
      // 24 more lines, five of them hidden options that print nothing.
      {"space", " q", {23, 19}, false},
      {"page down", "\x1b[6~q", {23, 19}, false},
      {"another key shows the help", "xq", {23, 0}, true},
      // A piped line is one key: its line end is no Enter of its own, and
      // only an empty line is Enter.
      {"lines: space, q", " \nq\n", {23, 19}, false},
      {"lines: Enter, space, q", "\n \nq\n", {23, 1, 19}, false},
      {"DOS lines: space, q", " \r\nq\r\n", {23, 19}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    e2e::Result r = run(tree, {"/NOEXPIRE"}, c.keys, true);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> parts = pages(r.out);
    ASSERT_EQ(parts.size(), c.pageLines.size() + 1) << r.out;
    EXPECT_EQ(lines(parts[0]), 23u);
    for (size_t i = 1; i < c.pageLines.size(); ++i) {
      const std::string body = parts[i].substr(kErase.size());
      EXPECT_EQ(lines(body), c.pageLines[i] + (c.help ? 3 : 0)) << body;
    }
    EXPECT_EQ(parts.back(), kErase + kClosing);
    EXPECT_EQ(r.out.find(kHelp) != std::string::npos, c.help);
  }
}

TEST(ScanControl, NoPauseAndDeleteNeverPause) {
  for (const char* option : {"/NOPAUSE", "/D", "-nopause"}) {
    Tree tree;
    e2e::Result r = run(tree, {"/NOEXPIRE", option}, "", true);
    EXPECT_EQ(r.exitCode, 2) << option;
    EXPECT_EQ(r.out.find(kPrompt), std::string::npos) << option;
    EXPECT_EQ(r.out.rfind(kUsageFirst, 0), 0u);
  }
}

TEST(ScanControl, CtrlCAtThePauseEndsWith0AndTerminationWith4) {
  struct Case {
    int signal;
    int exitCode;
  };
  for (const Case& c : {Case{SIGINT, 0}, Case{SIGQUIT, 0}, Case{SIGTERM, 4}, Case{SIGHUP, 4}}) {
    Tree tree;
    e2e::Run r;
    r.args = {"/NOEXPIRE"};
    r.holdStdin = true;
    r.signalAfter = kPrompt;
    r.signal = c.signal;
    r.terminal = true;
    e2e::Result result = e2e::runProgram(VELTRA_SCAN, r, tree);
    ASSERT_TRUE(result.signalSent);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.signal;
    EXPECT_EQ(result.out.substr(result.out.size() - kClosing.size()), kClosing);
  }
}

// Output to a file or pipe never pauses (nobody sees the prompt, so no key
// is waited for) and holds no carriage return: it is what a terminal
// finally shows.
TEST(ScanControl, OutputThatIsNoTerminalNeverPauses) {
  Tree tree;
  e2e::Run r;
  r.args = {"/NOEXPIRE"};
  r.holdStdin = true;  // no key comes
  r.timeoutMs = 20000;
  e2e::Result result = e2e::runProgram(VELTRA_SCAN, r, tree);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out.rfind(kUsageFirst, 0), 0u) << result.out;
  EXPECT_EQ(result.out.find(kPrompt), std::string::npos);
  EXPECT_EQ(result.out.find('\r'), std::string::npos);
  EXPECT_EQ(result.out.substr(result.out.size() - kClosing.size()), kClosing);
}

TEST(ScanControl, StalenessQuestion) {
  Tree tree;
  e2e::Result no = run(tree, {"A.COM"}, "n");
  EXPECT_EQ(no.exitCode, 0);
  EXPECT_EQ(no.out, kStale + "No\n" + kClosing);
  // Another key asks again (the question only).
  e2e::Result other = run(tree, {"A.COM"}, "ky");
  EXPECT_EQ(other.exitCode, 0);
  EXPECT_EQ(other.out, kStale + "\nContinue anyway? [Y/n] Yes\n" + kFileRun + kClosing);
  e2e::Result quit = run(tree, {"A.COM"}, "q");
  EXPECT_EQ(quit.out, kStale + "Quit\n" + kClosing);
}

TEST(ScanControl, ReportHeaderNamesTheProgramDateAndArguments) {
  Tree tree;
  e2e::Result r = run(tree, {"/NOEXPIRE", "/NOPAUSE", "/REPORT", "C:\\R.TXT", "A.COM"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kFileRun + kClosing);
  EXPECT_TRUE(e2e::matches(
      "re:SCAN version 2\\.00      \\d{4}/\\d{1,2}/\\d{1,2}   \\d\\d:\\d\\d\n"
      "Options: /NOEXPIRE /NOPAUSE /REPORT C:\\\\R\\.TXT A\\.COM\n\n\nDrive C: has no volume "
      "label\\.\n\n No viruses found\\.\n",
      tree.read("R.TXT")))
      << tree.read("R.TXT");
}

TEST(ScanControl, ValidationFileOptionWithoutItsFile) {
  struct Case {
    std::vector<std::string> args;
    const char* shown;
  };
  const Case cases[] = {
      {{"/AF"}, "AF"}, {{"/CCF"}, "CC"}, {{"/CF"}, "CF"}, {{"/RF"}, "RF"}, {{"/RF", "/CF"}, "CF"},
  };
  for (const Case& c : cases) {
    Tree tree;
    std::vector<std::string> args = {"/NOEXPIRE", "A.COM"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::Result r = run(tree, args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, std::string("\n\nSorry,the /") + c.shown +
                         " option needs to be followed by a file name.\n" + kClosing);
  }
}

TEST(ScanControl, SixtyTwoTargetsAndNoMore) {
  Tree tree;
  std::vector<std::string> args = {"/NOEXPIRE", "/NOPAUSE"};
  args.insert(args.end(), 62, "A.COM");
  e2e::Result accepted = run(tree, args);
  EXPECT_EQ(accepted.exitCode, 0);
  // Each target's label line keeps the status line of the one before.
  std::string labels = kLabel;
  for (int i = 1; i < 62; ++i) labels += "Scanning C:\\A.COM" + kLabel;
  EXPECT_EQ(accepted.out, kScanning + labels + "\n" + kNoViruses + kClosing);
  args.push_back("A.COM");
  e2e::Result rejected = run(tree, args);
  EXPECT_EQ(rejected.exitCode, 2);
  EXPECT_EQ(rejected.out.rfind(kUsageFirst, 0), 0u);
}

TEST(ScanControl, ManyAsksAgainUntilNoAndTheEndOfInputIsNo) {
  const std::string ask = "Scan another disk? [Y,n] ";
  struct Case {
    std::string keys;
    int rounds;
  };
  // A piped line is one answer ("echo y" answers once); an empty line is Enter.
  const Case cases[] = {{"", 1},      {"n", 1},         {"y", 2},
                        {"\ny", 3},   {"y\n", 2},       {"y\r\n", 2},
                        {"y\ny\n", 3}, {"\n\nn\ny\n", 3}};
  for (const Case& c : cases) {
    Tree tree;
    e2e::Result r = run(tree, {"/NOEXPIRE", "/NOPAUSE", "/MANY", "A.COM"}, c.keys);
    EXPECT_EQ(r.exitCode, 0);
    std::string expected = kScanning;
    for (int i = 0; i < c.rounds; ++i) {
      expected += kLabel + "\n" + kNoViruses + ask + (i + 1 < c.rounds ? "Yes\n" : "No\n");
    }
    EXPECT_EQ(r.out, expected + kClosing) << c.keys;
  }
}

TEST(ScanControl, NoBreakIsAnnounced) {
  Tree tree;
  e2e::Result r = run(tree, {"/NOEXPIRE", "/NOPAUSE", "/NOBREAK", "A.COM"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Signals will be ignored.\n" + kFileRun + kClosing);
}

// A drive map of malformed entries only leaves no drive; the message names
// the variable and the entry (each is also reported on standard error).
TEST(ScanControl, ADriveMapWithoutAnyGoodEntryIsNamed) {
  Tree tree;
  e2e::Case c;
  c.name = "malformed only";
  c.args = {"/NOEXPIRE", "/NOPAUSE", "C:"};
  c.env["VELTRA_DRIVES"] = "C:/srv;Q=relative";
  c.exitCode = 2;
  c.out = "\n\nSorry,VELTRA_DRIVES maps no drive: its entry \"C:/srv\" is malformed.\n" + kClosing;
  c.err = "re:[\\s\\S]*VELTRA_DRIVES: ignoring malformed entry \"C:/srv\"\n"
          "VELTRA_DRIVES: ignoring malformed entry \"Q=relative\"\n[\\s\\S]*";
  e2e::check(VELTRA_SCAN, c, tree);
}

TEST(ScanControl, HiddenTextEndsAtOnce) {
  Tree tree;
  e2e::Result r = run(tree, {"/#*", "A.COM"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "SCAN for Linux, kept by the Veltra team.\n");
  EXPECT_EQ(r.err, kBanner);
}

TEST(ScanControl, DeepWorkingDirectoryIsNotFatal) {
  Tree tree;
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += (i ? "/" : "") + std::string(12, 'd');
  tree.mkdir(deep);
  e2e::Run r;
  r.args = {"/NOEXPIRE", "/NOPAUSE", "C:\\A.COM"};
  r.workingDirectory = tree.path(deep);
  e2e::Result result = e2e::runProgram(VELTRA_SCAN, r, tree);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, kFileRun + kClosing);
}

TEST(ScanControl, UnknownOptionAndVirusNameAreNotUnderstood) {
  for (const char* argument : {"/BOGUS", "[Jerusalem]"}) {
    Tree tree;
    e2e::Result r = run(tree, {"/NOEXPIRE", argument});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, std::string("\n\nSorry,I don't understand \"") + argument +
                         "\".\nFor help type \"SCAN /help\".\n" + kClosing);
  }
}

}  // namespace
