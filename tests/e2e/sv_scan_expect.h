// Expected output of sv scans in a pipe, built from the pieces the console
// finally shows: virus lines, summaries and the time.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace svscan {

// Host path of an assembled specimen.
inline std::string specimen(const std::string& name) {
  return std::string(VELTRA_BUILD_DIR) + "/tests/specimens/" + name;
}

// Copies a specimen into the tree under a relative name.
inline void plant(const e2e::DriveTree& tree, const std::string& name,
                  const std::string& relative) {
  std::filesystem::path target = tree.path(relative);
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(specimen(name), target,
                             std::filesystem::copy_options::overwrite_existing);
}

// The standard anti-virus test file, put together here so that no source
// file holds it whole.
inline std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-" +
         "TEST-FILE!$H+H*";
}

inline std::string specimenBytes(const std::string& name) {
  std::ifstream in(specimen(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A case whose stdout is a pattern (see the pieces below).
inline e2e::Case scanCase(const std::string& name, std::vector<std::string> args, int exitCode,
                          const std::string& pattern, std::map<std::string, std::string> env = {}) {
  e2e::Case c;
  c.name = name;
  c.args = std::move(args);
  c.exitCode = exitCode;
  c.out = "re:" + pattern;
  c.env = std::move(env);
  return c;
}

// Regular expression pieces of the output in a pipe: what a terminal
// finally shows, so no progress line and no cleared line.  Literal text is
// escaped; DATE is a date-time text, TIME the elapsed seconds.
inline std::string lit(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}
inline const std::string DATE = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})";
inline const std::string TIME = R"(\d+\.\d\d)";

// The data file line left after self-check and loading.
inline std::string start() {
  return lit("Virus data file  V1.00 created ") + DATE + "\n";
}
inline std::string found(const std::string& path, const std::string& virus) {
  return lit(path + "\n\t Found the " + virus + " virus\n");
}
inline std::string counter(const std::string& label, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%6d", value);
  return lit(label + text + "\n");
}
// The end of an object: its summary.
inline std::string summary(const std::string& object, int analysed, int scanned, int infected,
                           int errors = 0) {
  std::string s = lit("\nSummary report on " + object + "\n\nFile(s)\n") +
                  counter("\tAnalyzed: ..............  ", analysed) +
                  counter("\tScanned: ...............  ", scanned) +
                  counter("\tPossibly Infected: .....  ", infected);
  if (errors != 0) s += counter("Non-critical Error(s):            ", errors);
  return s + "\n";
}
inline std::string elapsed() {
  return lit("\nTime: ") + TIME + lit(" sec.\n");
}

// Checks a case with a copy of sv installed in the tree (under BIN), run as
// an ordinary user, whom permission bits stop as they do not stop the
// superuser.
inline void checkUnprivileged(const e2e::Case& c, const e2e::DriveTree& tree) {
  std::string sv = e2e::installCopy(tree, VELTRA_SV, "BIN", {"scan.dat", "names.dat"});
  e2e::Run run;
  run.args = c.args;
  run.unprivileged = true;
  e2e::Result r = e2e::runProgram(sv, run, tree);
  EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.err;
  EXPECT_TRUE(e2e::matches(c.out, r.out)) << c.name << "\n" << r.out;
}

}  // namespace svscan
