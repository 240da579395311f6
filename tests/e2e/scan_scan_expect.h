// Expected output of scan runs in a pipe, built from its pieces: the start
// lines, the virus lines, the target summaries and the closing lines.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"

namespace scanscan {

inline const std::string kStart =
    "Scanning for known viruses.\n\nDrive C: has no volume label.\n";
inline const std::string kClosing = "SCAN finds the viruses it knows; keep your copy current.\n";

inline std::string found(const std::string& name) {
  return "  Found the " + name + " Virus\n";
}
// A file with something to report: its status line stays (in a pipe it is
// written only then), and the report follows.
inline std::string hit(const std::string& path, const std::string& name) {
  return "Scanning " + path + "\n" + found(name);
}
inline std::string eicarIn(const std::string& path) {
  return hit(path, "EICAR-Test-File [EICAR]");
}

// The summary of a directory target without /SUB.
inline std::string directory(const std::string& typed, long files) {
  return "\nDirectory C:" + typed + " contains " + std::to_string(files) + " files.\n";
}

// The summary line of the files and directories that could not be scanned.
inline const std::string kOneNotScanned = " 1 file or directory could not be scanned.\n";
inline std::string notScanned(long count) {
  return " " + std::to_string(count) + " files or directories could not be scanned.\n";
}

// The final summary and the closing lines.  The bell of a code other than
// 0 rings only on a terminal's standard error, never in redirected output.
inline std::string ending(const std::string& summary, int /*exitCode*/) {
  return "\n" + summary + kClosing;
}

// A case run with /NOEXPIRE /NOPAUSE; stderr is not compared.
inline e2e::Case scanCase(const std::string& name, std::vector<std::string> args, int exitCode,
                          const std::string& out, const std::string& keys = "") {
  args.push_back("/NOEXPIRE");
  args.push_back("/NOPAUSE");
  e2e::Case c;
  c.name = name;
  c.args = std::move(args);
  c.stdinText = keys;
  c.exitCode = exitCode;
  c.out = out;
  return c;
}

// Clean programs, a data file, the specimens and the EICAR test file.
inline void sampleTree(const e2e::DriveTree& tree) {
  svscan::plant(tree, "clean.com", "CLEAN.COM");
  svscan::plant(tree, "pushret.com", "PUSHRET.COM");
  svscan::plant(tree, "appender.com", "GAMES/APP.COM");
  svscan::plant(tree, "exeapp.exe", "GAMES/EXEAPP.EXE");
  tree.write("DOCS/README.TXT", "Plain text is no program.\r\n");
  tree.write("EICAR.COM", svscan::eicar());
}

}  // namespace scanscan
