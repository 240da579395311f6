// The option table of sv: one row per option, in usage-screen order.
#include <cstdlib>
#include <cstring>

#include "sv/control/options.h"

namespace sv {

namespace {

// The argument field of an option that takes an argument and has none stored.
constexpr char kPlaceholder = 0;
constexpr const char* kTakes = &kPlaceholder;
constexpr const char* kNone = nullptr;

constexpr uint16_t kFirst = 0;
constexpr uint16_t kSecond = 1;

// name (option, blanks, argument), bit, conflicts with earlier, argument, help, word
constexpr OptionEntry kRows[] = {
    {"?", kOptHelp, 0, kNone, 105, kFirst},
    {"ADL", kOptAdl, 0, kNone, 117, kFirst},
    {"ADN", kOptAdn, 0, kNone, 116, kFirst},
    {"AF      <filename>", kOptAf, kOptCf | kOptRf, kTakes, 110, kFirst},
    {"ALERT   <server>", kOptAlert, kOptListen, kTakes, 235, kFirst},
    {"APPEND", kOpt2Append, 0, kNone, 260, kSecond},
    {"AV", kOptAv, kOptCv | kOptRv, kNone, 115, kFirst},
    {"BOOT", kOptBoot, kOptSub, kNone, 125, kFirst},
    {"CF      <filename>", kOptCf, kOptAf | kOptRf, kTakes, 126, kFirst},
    {"CLEAN", kOptClean, 0, kNone, 127, kFirst},
    {"CV", kOptCv, kOptAv | kOptRv, kNone, 135, kFirst},
    {"DEL", kOptDel, kOptMove, kNone, 165, kFirst},
    {"EXCLUDE <filename>", kOptExclude, 0, kTakes, 175, kFirst},
    {"FAST", kOptFast, 0, kNone, 220, kFirst},
    {"HELP", kOptHelp, 0, kNone, 105, kFirst},
    {"LISTEN  <server>", kOptListen, kOptAlert, kTakes, 240, kFirst},
    {"LOAD    <filename>", kOptLoad, 0, kTakes, 230, kFirst},
    {"LOG", kOptLog, 0, kNone, 150, kFirst},
    {"MOVE   <directory>", kOptMove, kOptDel, kTakes, 200, kFirst},
    {"NOBREAK", kOpt2NoBreak, 0, kNone, 265, kSecond},
    {"PAUSE", kOptPause, 0, kNone, 245, kFirst},
    {"PLAD", kOpt2Plad, 0, kNone, 255, kSecond},
    {"REPORT  <filename>", kOptReport, 0, kTakes, 190, kFirst},
    {"RF      <filename>", kOptRf, kOptAf | kOptCf, kTakes, 180, kFirst},
    {"RPTCOR", kOptRptCor, 0, kNone, 170, kFirst},
    {"RPTERR", kOptRptErr, 0, kNone, 173, kFirst},
    {"RPTMOD", kOptRptMod, 0, kNone, 185, kFirst},
    {"RV", kOptRv, kOptAv | kOptCv, kNone, 205, kFirst},
    {"SHOWLOG", kOptShowLog, 0, kNone, 155, kFirst},
    {"STD", kOptStd, 0, kNone, 145, kFirst},
    {"SUB", kOptSub, 0, kNone, 210, kFirst},
    {"VIRLIST", kOpt2VirList, 0, kNone, 250, kSecond},
    {nullptr, 0, 0, kNone, 0, kFirst},
};
constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// Length of an option's name: the part of the shown name before its first blank.
constexpr size_t nameLength(const char* shown) {
  size_t length = 0;
  while (shown[length] != 0 && shown[length] != ' ') ++length;
  return length;
}

// Rows after "?" are in alphabetical order of their names.
constexpr bool namesInOrder() {
  for (size_t i = 2; i + 1 < kRowCount; ++i) {
    const char* a = kRows[i - 1].name;
    const char* b = kRows[i].name;
    size_t k = 0;
    while (a[k] != 0 && a[k] == b[k]) ++k;
    if (static_cast<unsigned char>(a[k]) >= static_cast<unsigned char>(b[k])) return false;
  }
  return true;
}

// Every option has a bit of its own (? and HELP share one), a name of at most
// 19 characters, a flag word of 0 or 1, and conflicts only with options of
// its own flag word, each pair refusing the other except BOOT-SUB.
constexpr bool rowsSound() {
  for (size_t i = 0; i + 1 < kRowCount; ++i) {
    const OptionEntry& row = kRows[i];
    if (nameLength(row.name) == 0 || nameLength(row.name) > 19 || row.flagWord > 1) return false;
    if (row.bit == 0 || (row.bit & (row.bit - 1)) != 0) return false;
    for (size_t j = 0; j + 1 < kRowCount; ++j) {
      const OptionEntry& other = kRows[j];
      if (i == j || other.flagWord != row.flagWord) continue;
      if (other.bit == row.bit && row.bit != kOptHelp) return false;
      bool refuses = (row.conflicts & other.bit) != 0;
      bool refused = (other.conflicts & row.bit) != 0;
      bool bootSub = (row.bit == kOptBoot && other.bit == kOptSub) ||
                     (row.bit == kOptSub && other.bit == kOptBoot);
      if (refuses != refused && !bootSub) return false;
    }
  }
  return kRows[kRowCount - 1].name == nullptr;
}

static_assert(kRowCount == 33, "32 options and the end row");
static_assert(namesInOrder(), "options after ? are in alphabetical order");
static_assert(rowsSound(), "option bits, names, flag words and conflicts");

}  // namespace

const char* const kArgumentPlaceholder = kTakes;

const OptionEntry* builtInOptionTable() {
  return kRows;
}

OptionEntry* newOptionTable() {
  auto* table = static_cast<OptionEntry*>(std::malloc(sizeof(kRows)));
  if (table != nullptr) std::memcpy(table, kRows, sizeof(kRows));
  return table;
}

}  // namespace sv
