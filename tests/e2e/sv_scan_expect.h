// Expected output of sv scans in a pipe, built from the pieces the console
// finally shows: virus lines, summaries and the time.  Scans run with the
// clock fixed at the built data set's creation, so dates and elapsed times
// are exact.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "sv/data/scandat_format.h"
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

// Creation time of the data set in dataDir (the first block's stamp of
// its scan.dat), 0 when there is none.
inline int64_t dataCreated(const std::string& dataDir) {
  namespace fmt = sv::scandat;
  std::ifstream in(dataDir + "/scan.dat", std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  size_t textEnd = bytes.find(static_cast<char>(fmt::kTextEnd), fmt::kLeadLength);
  if (textEnd == std::string::npos) return 0;
  size_t at = textEnd + 1 + 4 + 2;  // after the CRC and the block type
  if (at + 4 > bytes.size()) return 0;
  return host::le32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

// The clock of every scan: the built data set's creation time.
inline const int64_t kClock = dataCreated(std::filesystem::path(VELTRA_SV).parent_path().string());
inline std::map<std::string, std::string> fixedClock() {
  return {{"VELTRA_FIXED_TIME", std::to_string(kClock)}};
}

// A time as the programs show it, "Sun Dec 13 20:51:36 2026" in local time.
inline std::string dateText(int64_t seconds) {
  time_t time = static_cast<time_t>(seconds);
  struct tm parts {};
  char text[64] = {};
  if (localtime_r(&time, &parts) == nullptr) return "";
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &parts);
  return text;
}

// A case whose stdout is a pattern (see the pieces below), run with the
// fixed clock.
inline e2e::Case scanCase(const std::string& name, std::vector<std::string> args, int exitCode,
                          const std::string& pattern, std::map<std::string, std::string> env = {}) {
  e2e::Case c;
  c.name = name;
  c.args = std::move(args);
  c.exitCode = exitCode;
  c.out = "re:" + pattern;
  c.env = fixedClock();
  for (auto& [key, value] : env) c.env[key] = value;
  return c;
}

// Regular expression pieces of the output in a pipe: what a terminal
// finally shows, so no progress line and no cleared line.  Literal text is
// escaped; DATE is the fixed clock's date-time text (also the built data
// set's creation), TIME the elapsed seconds under the fixed clock.
inline std::string lit(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}
inline const std::string DATE = lit(dateText(kClock));
inline const std::string TIME = lit("0.00");

// The data file line left after self-check and loading.  dataDate is the
// data set's creation (pattern), version its version, notice what loading
// showed before the data line (pattern).
inline std::string start(const std::string& dataDate = DATE, const std::string& version = "V1.00",
                         const std::string& notice = "") {
  return notice + lit("Virus data file  " + version + " created ") + dataDate + "\n";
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

// Checks a case run as an ordinary user who owns the tree, whom permission
// bits stop as they do not stop the superuser.
inline void checkUnprivileged(e2e::Case c, const e2e::DriveTree& tree) {
  c.unprivileged = true;
  e2e::check(VELTRA_SV, c, tree);
}

}  // namespace svscan
