// Message files through the real programs: msgfile builds them, a copy of
// sv beside one shows the translated lines.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/e2e/harness.h"

namespace {

const std::string kMsgfile = std::string(VELTRA_BUILD_DIR) + "/tools/msgfile/msgfile";
// A cleared line: what a terminal is sent (these runs show their output on one).
const std::string kClear = "\r" + std::string(79, ' ') + "\r";

// Any keys become the run's standard input; the default empty string gives the run no input text.
e2e::Run makeRun(std::vector<std::string> args, std::string keys = "") {
  e2e::Run run;
  run.args = std::move(args);
  run.stdinText = std::move(keys);
  return run;
}

e2e::Result msgfile(const e2e::DriveTree& tree, std::vector<std::string> args) {
  return e2e::runProgram(kMsgfile, makeRun(std::move(args)), tree);
}

// A copy of sv without data files, so the run ends after "Loading data files."
// with error 9108: both lines can be translated.
std::string svWithMessages(const e2e::DriveTree& tree, const std::string& source) {
  std::string program = e2e::installCopy(tree, VELTRA_SV, "PROG", {});
  tree.write("texts.txt", source);
  // A failed compile only records a failure here; the test goes on and runs the copy anyway.
  e2e::Result r = msgfile(tree, {"compile", "{root}/texts.txt", "{root}/PROG/veltra.msg"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return program;
}

const char* const kGermanSource =
    "# German texts\n"
    "format sv\n"
    "title \"Deutsch\"\n"
    "1025 \"not one of sv's messages\"\n"
    "1023 \"Lade Datendateien.\"\n"
    "9108 \"Datei SCAN.DAT \"\n"
    "     \"fehlt.\"\n";

// Only 1023 and 9108 are replaced; "Performing Self-Check" has no entry in the source, so it stays
// in English, and the run ends with exit code 8.
TEST(SvMessageFile, TranslatedLinesReplaceBuiltInOnes) {
  e2e::DriveTree tree;
  std::string sv = svWithMessages(tree, kGermanSource);
  e2e::check(sv,
             {"translated",
              {"C:\\"},
              "",
              8,
              kClear + "Performing Self-Check" + kClear + kClear + "Lade Datendateien." + kClear +
                  "Datei SCAN.DAT fehlt.\n",
              e2e::kAny,
              {},
              true},
             tree);
}

// With a trailing "disabled" line the file is still written with its 34-byte header, yet sv shows
// only its built-in texts.
TEST(SvMessageFile, FileMarkedNotToBeUsedIsIgnored) {
  e2e::DriveTree tree;
  std::string sv = svWithMessages(tree, std::string(kGermanSource) + "disabled\n");
  EXPECT_EQ(tree.read("PROG/veltra.msg").substr(0, 34), "#Dynamic Message System. 2.0 QR92\n");
  e2e::check(sv,
             {"disabled",
              {"C:\\"},
              "",
              8,
              kClear + "Performing Self-Check" + kClear + kClear + "Loading data files." + kClear +
                  "Virus data file SCAN.DAT not found.\n",
              e2e::kAny,
              {},
              true},
             tree);
}

TEST(Msgfile, DecompilesToTheSourceItCompiledFrom) {
  e2e::DriveTree tree;
  tree.write("a.txt", kGermanSource);
  e2e::Result compiled = msgfile(tree, {"compile", "{root}/a.txt", "{root}/a.msg"});
  EXPECT_EQ(compiled.exitCode, 0);
  EXPECT_EQ(compiled.err, tree.root() + "/a.txt:4: warning: sv has no message 1025; it skips it\n");
  e2e::Result back = msgfile(tree, {"decompile", "{root}/a.msg", "{root}/b.txt"});
  EXPECT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(tree.read("b.txt"),
            "# Message texts; compile with: msgfile compile SOURCE FILE\n"
            "format sv\ntitle \"Deutsch\"\n\n"
            "1025 \"not one of sv's messages\"\n"
            "1023 \"Lade Datendateien.\"\n"
            "9108 \"Datei SCAN.DAT fehlt.\"\n");
  msgfile(tree, {"compile", "{root}/b.txt", "{root}/b.msg"});
  EXPECT_EQ(tree.read("a.msg"), tree.read("b.msg"));
}

struct ErrorCase {
  const char* name;
  std::string source;
  std::string error;
};

// The relative path "src" makes every message begin "src:". The caret marks a column: for "1023
// \"Lade" it stands at column 10, just past the 10 characters. 512 bytes fails because the limit
// is 511.
TEST(Msgfile, InputErrorsNameFileAndLine) {
  const ErrorCase cases[] = {
      {"bad number", "format sv\n99999 \"x\"\n",
       "src:2: expected a message number from 0 to 65535\n99999 \"x\"\n^ near here\n"},
      {"no quotes", "1023 Lade\n",
       "src:1: expected a text in double quotes\n1023 Lade\n     ^ near here\n"},
      {"open quote", "1023 \"Lade\n",
       "src:1: text has no closing quote\n1023 \"Lade\n          ^ near here\n"},
      {"twice", "1023 \"a\"\n1023 \"b\"\n",
       "src:2: message 1023 is already defined at line 1\n1023 \"b\"\n^ near here\n"},
      {"bad escape", "1023 \"a\\q\"\n",
       "src:1: unknown escape \\q\n1023 \"a\\q\"\n        ^ near here\n"},
      {"stray text", "  \"more\"\n",
       "src:1: a text must follow a message number\n  \"more\"\n  ^ near here\n"},
      {"unknown format", "format os2\n1023 \"a\"\n", "src:1: unknown format os2\n"},
      {"too long", "1023 \"" + std::string(512, 'a') + "\"\n",
       "src:1: message 1023 is longer than 511 bytes\n"},
  };
  for (const ErrorCase& c : cases) {
    e2e::DriveTree tree;
    tree.write("src", c.source);
    e2e::Result r = e2e::runProgram(kMsgfile, makeRun({"compile", "src", "out.msg"}), tree);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.err, c.error) << c.name;
    EXPECT_FALSE(tree.exists("out.msg")) << c.name;
  }
}

// Dropping the last 3 bytes leaves a record cut short, and the error names its offset; a plain
// text file is refused before any record is read.
TEST(Msgfile, DecompileRefusesDamagedFiles) {
  e2e::DriveTree tree;
  tree.write("a.txt", kGermanSource);
  msgfile(tree, {"compile", "{root}/a.txt", "{root}/a.msg"});
  std::string bytes = tree.read("a.msg");
  tree.write("cut.msg", bytes.substr(0, bytes.size() - 3));
  e2e::Result r = msgfile(tree, {"decompile", "cut.msg", "-"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("cut.msg: record at offset ")) << r.err;
  tree.write("text.msg", "just text\n");
  r = msgfile(tree, {"decompile", "text.msg", "-"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("text.msg: not an sv message file")) << r.err;
}

}  // namespace
