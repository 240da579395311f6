// The usage text, edited once in the stored texts before it is first
// shown, and the hidden text behind "/#*".
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "scan/control/flow.h"
#include "scan/control/output.h"
#include "scan/control/state.h"

namespace scan {
namespace {

// Options that the usage text never shows ("/M" also hides /MAINT and
// /MANY: the search is for a plain substring).
constexpr const char* kHiddenOptions[] = {"/NOMEM", "/M", "/CHKHI"};
// Shown only when some signature looks at boot sectors or partition tables.
constexpr const char* kBootAreaOptions[] = {"A:", "B:", "/MANY"};

struct Replacement {
  const char* from;
  const char* to;  // of the same length
};
constexpr Replacement kReplacements[] = {
    {"   CLEAN", "ZEPCLEAN"},
    {" LANSCAN", "ZEPNSCAN"},
    {"   SCAN", "ZEPSCAN"},
};
constexpr bool sameLengths() {
  for (const Replacement& r : kReplacements) {
    if (std::char_traits<char>::length(r.from) != std::char_traits<char>::length(r.to)) {
      return false;
    }
  }
  return true;
}
static_assert(sameLengths(), "a usage replacement must keep the text's length");

constexpr int kUsageLines = kMsgUsageLast - kMsgUsageFirst + 1;

// Removes the entries from a text; false when the text names an entry
// and holds at most one slash, so it is not shown at all.
template <size_t N>
bool removeEntries(std::string& text, const char* const (&entries)[N]) {
  for (size_t i = 0; i < N; ++i) {
    size_t at = text.find(entries[i]);
    if (at == std::string::npos) continue;
    if (std::count(text.begin(), text.end(), '/') <= 1) return false;
    size_t blank = text.find(' ', at);
    text.erase(at, blank == std::string::npos ? std::string::npos : blank - at + 1);
    i = static_cast<size_t>(-1);  // from the first entry again
  }
  return true;
}

// Which usage lines are shown, decided when the texts are edited.
std::vector<bool>& shownLines() {
  static std::vector<bool> shown;
  return shown;
}

void editUsageTexts() {
  std::vector<bool>& shown = shownLines();
  if (!shown.empty()) return;
  bool bootAreas = (run_state().objectClassMask & (kClassBootSector | kClassPartitionTable)) != 0;
  for (int n = kMsgUsageFirst; n <= kMsgUsageLast; ++n) {
    std::string& text = *message_for_edit(n);
    bool show = removeEntries(text, kHiddenOptions);
    if (show && !bootAreas) show = removeEntries(text, kBootAreaOptions);
    for (const Replacement& r : kReplacements) {
      size_t at = text.find(r.from);
      if (at != std::string::npos) text.replace(at, std::char_traits<char>::length(r.to), r.to);
    }
    shown.push_back(show);
  }
}

// The hidden text, stored with each byte lowered by a key that starts at
// kHiddenKey and grows by kHiddenStep per byte; its end is the byte that
// yields 0.
constexpr char kHiddenPlain[] = "SCAN for Linux, kept by the Veltra team.\n";
constexpr uint8_t kHiddenKey = 0x5B;
constexpr uint8_t kHiddenStep = 0x0D;
struct Scrambled {
  uint8_t bytes[sizeof kHiddenPlain];
};
constexpr Scrambled scrambleHidden() {
  Scrambled out{};
  uint8_t key = kHiddenKey;
  for (size_t i = 0; i < sizeof kHiddenPlain; ++i) {
    out.bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(kHiddenPlain[i]) - key);
    key = static_cast<uint8_t>(key + kHiddenStep);
  }
  return out;
}
constexpr Scrambled kHiddenText = scrambleHidden();

}  // namespace

void print_usage_text() {
  editUsageTexts();
  for (int i = 0; i < kUsageLines; ++i) {
    if (shownLines()[static_cast<size_t>(i)]) print("%s", get_message(kMsgUsageFirst + i));
    page_line();
  }
}

void usage() {
  print_usage_text();
  terminate(kExitError);
}

void show_hidden_text() {
  uint8_t key = kHiddenKey;
  for (uint8_t stored : kHiddenText.bytes) {
    uint8_t c = static_cast<uint8_t>(stored + key);
    if (c == 0) break;
    print(get_message(kMsgChar), c);
    key = static_cast<uint8_t>(key + kHiddenStep);
  }
  host::flushFinal();
  std::exit(kExitClean);
}

}  // namespace scan
