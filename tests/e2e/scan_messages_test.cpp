// scan's message file through the real program: msgfile builds it, a copy
// of scan beside it shows the translated texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const std::string kMsgfile = std::string(VELTRA_BUILD_DIR) + "/tools/msgfile/msgfile";
const std::string kClosing = "SCAN finds the viruses it knows; keep your copy current.\n";
// The start of a run over one file on drive C: (its label line is not
// translated here).
const std::string kLabel = "\nDrive C: has no volume label.\n";
// The untranslated start of a run: kLabel's leading line end gives the blank line after the first
// line, and the trailing "\n" the blank line before the summary.
const std::string kRun = "Scanning for known viruses.\n" + kLabel + "\n";

// Args are moved into the run so each call sees only its own command line; the tree's files are
// shared with the scan runs.
e2e::Result msgfile(const e2e::DriveTree& tree, std::vector<std::string> args) {
  e2e::Run run;
  run.args = std::move(args);
  return e2e::runProgram(kMsgfile, run, tree);
}

// A copy of scan in PROG with a message file compiled from source under
// the given name.
std::string scanWithMessages(const e2e::DriveTree& tree, const std::string& source,
                             const std::string& name = "VELTRA.MSG") {
  std::string program = e2e::installCopy(tree, VELTRA_SCAN, "PROG", {});
  tree.write("texts.txt", source);
  // The compiled file is named only by the argument, which lets a test pick the case of the name
  // scan must look up.
  e2e::Result r =
      msgfile(tree, {"compile", "--format", "scan", "{root}/texts.txt", "{root}/PROG/" + name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A single RET byte keeps the scanned file clean, so the summary is the no-virus text (record
  // 45).
  tree.write("A.COM", "\xC3");
  return program;
}

// Record 221 spans two quoted pieces that join into one text, as the expected "Suche nach
// bekannten Viren.\n" shows; record 46 never appears because the scanned file is clean.
const char* const kGerman =
    "format scan\n"
    "45 \" Keine Viren gefunden.\\n\"\n"
    "46 \" Ein Virus gefunden.\\n\"\n"
    "221 \"Suche nach \"\n"
    "    \"bekannten Viren.\\n\"\n";

TEST(ScanMessageFile, RecordsReplaceExactlyTheirTexts) {
  e2e::DriveTree tree;
  // Looked up without regard to case, and only beside the program: a file
  // in the working directory changes nothing.
  std::string scan = scanWithMessages(tree, kGerman, "veltra.msg");
  tree.write("VELTRA.MSG", "Dynamic Message System. 1.00 QR92\n\n\x1a");
  e2e::check(scan,
             {"translated",
              {"/NOEXPIRE", "/NOPAUSE", "A.COM"},
              "",
              0,
              "Suche nach bekannten Viren.\n" + kLabel + "\n Keine Viren gefunden.\n" + kClosing,
              e2e::kAny,
              {}},
             tree);
}

TEST(ScanMessageFile, SourceMarkerFileIsIgnored) {
  e2e::DriveTree tree;
  // A trailing "disabled" line in the source leaves every text in English, so the run matches kRun
  // exactly.
  std::string scan = scanWithMessages(tree, std::string(kGerman) + "disabled\n");
  e2e::check(scan,
             {"marker",
              {"/NOEXPIRE", "/NOPAUSE", "A.COM"},
              "",
              0,
              kRun + " No viruses found.\n" + kClosing,
              e2e::kAny,
              {}},
             tree);
}

TEST(ScanMessageFile, TranslatedAnswerLetters) {
  e2e::DriveTree tree;
  std::string scan = scanWithMessages(tree,
                                      "format scan\n"
                                      "214 \"Weiter? [J/n] \"\n"
                                      "707 \"J\"\n"
                                      "34 \"Ja\\n\"\n");
  // Without /NOEXPIRE the translated prompt 214 appears; the typed lowercase "j" matches the
  // translated letter "J" and echoes record 34, and the leading [\s\S]* of the expected pattern
  // accepts whatever comes before the prompt.
  e2e::check(scan,
             {"letters",
              {"/NOPAUSE", "A.COM"},
              "j",
              0,
              "re:[\\s\\S]*Weiter\\? \\[J/n\\] Ja\nScanning for known viruses\\.\n\nDrive C: has "
                  "no volume label\\.\n\n No viruses found\\.\n"
                  "SCAN finds the viruses it knows; keep your copy current\\.\n",
              e2e::kAny,
              {}},
             tree);
}

TEST(ScanMessageFile, ToolRoundTripAndWarnings) {
  e2e::DriveTree tree;
  tree.write("a.txt", "format scan\n45 \"x\"\n47 \"%d Viren\"\n900 \"y\"\n");
  e2e::Result compiled = msgfile(tree, {"compile", "{root}/a.txt", "{root}/a.msg"});
  EXPECT_EQ(compiled.exitCode, 0);
  EXPECT_NE(compiled.err.find("a.txt:3: warning: message 47 does not take its arguments"),
            std::string::npos)
      << compiled.err;
  EXPECT_NE(compiled.err.find("a.txt:4: warning: scan has no message 900"), std::string::npos);
  e2e::Result back = msgfile(tree, {"decompile", "--format", "scan", "{root}/a.msg", "-"});
  EXPECT_EQ(back.exitCode, 0);
  EXPECT_NE(back.out.find("format scan\n\n45 \"x\"\n47 \"%d Viren\"\n900 \"y\"\n"),
            std::string::npos)
      << back.out;
  // A 1024-character text is refused with exit 1.
  tree.write("long.txt", "format scan\n45 \"" + std::string(1024, 'a') + "\"\n");
  EXPECT_EQ(msgfile(tree, {"compile", "{root}/long.txt", "{root}/long.msg"}).exitCode, 1);
}

}  // namespace
