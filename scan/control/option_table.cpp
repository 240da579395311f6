// The option table of scan: names (messages, so a message file can
// translate them), values, conflicts, and the dispatch of every argument.
#include <cctype>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "scan/control/command_line.h"
#include "scan/control/flow.h"
#include "scan/control/limits.h"
#include "scan/control/output.h"
#include "scan/control/state.h"

namespace scan {
namespace {

// Message 127 cuts the option and its following argument to this length,
// message 136 each option with its file name to kShownOptionFile.
constexpr size_t kShownArgument = 127;
constexpr size_t kShownOptionFile = 199;
// /HISTORY separates runs in a file that is not empty.
constexpr int kHistoryRule = 50;

// One option being interpreted.
struct Current {
  // The references reach into dispatch_arguments' loop: a handler that takes a value advances i,
  // so the loop skips that value.
  ArgList& list;
  size_t& i;
  const std::string& typed;  // the argument as typed
  const std::string& name;   // the text after '/' or '-'
};

using Handler = bool (*)(Current& c);  // false: the option is declined

// kWhole needs the name to equal the message text; kPrefix needs it only to begin with it, as /ADx
// and the scan-dollar row do.
enum class Match { kWhole, kPrefix };

struct OptionRow {
  int slot;  // the name's message
  Match match;
  // A member pointer: dispatch stores `value` in this flag of options() and accepts.
  bool Options::*flag;  // set by the option (nullptr: the handler does it)
  bool value;
  Handler handler;
};

// Both helpers end the program through fatal with exit code 2.
[[noreturn]] void notUnderstood(const std::string& argument) {
  fatal(get_message(kMsgNotUnderstood), argument.c_str(), kProgramName);
}

[[noreturn]] void incompatible(const std::string& first, const std::string& second) {
  fatal(get_message(kMsgIncompatible), first.c_str(), second.c_str());
}

// The value that must follow /REPORT, /HISTORY and /EXT.
std::string requiredValue(Current& c) {
  // next_value yields nullptr when no value follows. The message then shows the option and the
  // next argument, cut to 127 characters; "/REPORT /A" is shown as it stands.
  const char* value = next_value(c.list, c.i);
  if (value != nullptr) return value;
  std::string next = c.i + 1 < c.list.args.size() ? c.list.args[c.i + 1] : "";
  notUnderstood((c.typed + " " + next).substr(0, kShownArgument));
}

// The first character of `typed` is skipped, whether it is '/' or '-'.
bool isOne(const std::string& typed, int slot) {
  return typed.size() > 1 && equal_no_case(typed.substr(1), get_message(slot));
}

// The exclusive group /AF /RF /AG /AV /RG /RV: the first accepted is kept;
// pairs (/AG /AV, /RG /RV) and the same option again are accepted.
void exclusive(const std::string& typed, int slot) {
  Options& o = options();
  // The first member of the group is stored as typed and is shown in any later conflict.
  if (o.exclusiveOption.empty()) {
    o.exclusiveOption = typed;
    return;
  }
  const std::string& first = o.exclusiveOption;
  bool adding = slot == kMsgOptAg || slot == kMsgOptAv;
  bool removing = slot == kMsgOptRg || slot == kMsgOptRv;
  // Example: "/AV" after "/AG" is a pair and is accepted, but "/AG" after "/AF" matches neither
  // test and ends in incompatible("/AF", "/AG").
  bool pair = adding     ? isOne(first, kMsgOptAg) || isOne(first, kMsgOptAv)
              : removing ? isOne(first, kMsgOptRg) || isOne(first, kMsgOptRv)
                         : false;
  if (pair || isOne(first, slot)) return;
  incompatible(first, typed);
}

// The flag is set even when no file follows; derive_settings later checks that a file was named.
bool validationFile(Current& c, bool Options::*flag) {
  Options& o = options();
  o.*flag = true;
  const char* value = next_value(c.list, c.i);
  if (value == nullptr) return true;
  // The first file named is kept. The same name again, in any case, is accepted; a different one
  // is incompatible, each side shown as option plus file cut to 199 characters.
  if (o.validationFile.empty()) {
    o.validationFile = value;
    o.validationFileOption = c.typed;
  } else if (!equal_no_case(o.validationFile, value)) {
    incompatible((o.validationFileOption + " " + o.validationFile).substr(0, kShownOptionFile),
                 (c.typed + " " + value).substr(0, kShownOptionFile));
  }
  return true;
}

bool optAf(Current& c) {
  // Declining after /RF, and /RF after /AF, leads dispatch to report the option as not understood.
  if (options().removeFile) return false;
  exclusive(c.typed, kMsgOptAf);
  return validationFile(c, &Options::addFile);
}
bool optRf(Current& c) {
  if (options().addFile) return false;
  exclusive(c.typed, kMsgOptRf);
  return validationFile(c, &Options::removeFile);
}
bool optCf(Current& c) {
  return validationFile(c, &Options::checkFile);
}
bool optCcf(Current& c) {
  return validationFile(c, &Options::checkFileCcf);
}

// /AG and /AV with their optional exception file.
bool addCodes(Current& c, int slot, bool Options::*flag) {
  Options& o = options();
  if (o.removeRecovery || o.removeValidation) return false;
  // A copy of the index, so the value is taken only once the exclusive check has passed.
  size_t at = c.i;
  const char* value = next_value(c.list, at);
  // A second exception file, from /AG, /AV or /CERTIFY, makes the option decline.
  if (value != nullptr && !o.exceptionFile.empty()) return false;
  exclusive(c.typed, slot);
  c.i = at;
  if (value != nullptr) o.exceptionFile = value;
  o.*flag = true;
  return true;
}
bool optAg(Current& c) {
  return addCodes(c, kMsgOptAg, &Options::addRecovery);
}
bool optAv(Current& c) {
  return addCodes(c, kMsgOptAv, &Options::addValidation);
}
bool removeCodes(Current& c, int slot, bool Options::*flag) {
  Options& o = options();
  if (o.addRecovery || o.addValidation) return false;
  exclusive(c.typed, slot);
  o.*flag = true;
  return true;
}
bool optRg(Current& c) {
  return removeCodes(c, kMsgOptRg, &Options::removeRecovery);
}
bool optRv(Current& c) {
  return removeCodes(c, kMsgOptRv, &Options::removeValidation);
}
bool optCertify(Current& c) {
  options().certify = true;
  const char* value = next_value(c.list, c.i);
  // Unlike /AG and /AV, /CERTIFY replaces any exception file already given.
  if (value != nullptr) options().exceptionFile = value;
  return true;
}

// The drive kinds of /ADx (the name begins "AD"): L local, N network, a
// blank or nothing both; 0 for anything else.
int driveKinds(const std::string& name) {
  // The mask has bit 1 for local and bit 2 for network. "AD" gives 3, "ADL" gives 1 and "ADN"
  // gives 2, while "ADX" and "ADLN" give 0.
  char kind = name.size() > 2 ? name[2] : ' ';
  if (name.size() > 3) return 0;
  return kind == 'L' || kind == 'l' ? 1 : kind == 'N' || kind == 'n' ? 2 : kind == ' ' ? 3 : 0;
}

bool optAd(Current& c) {
  int mask = driveKinds(c.name);
  // A zero mask declines; dispatch then goes on to the later rows for /AD alone.
  if (mask == 0) return false;
  options().allDrives = mask;
  return true;
}

bool optD(Current&) {
  options().deleteInfected = true;
  // /D also turns the pause off.
  options().pause = false;
  return true;
}

// /E: the following arguments up to an option or a drive are name endings.
bool optE(Current& c) {
  // Collection stops at an argument starting with '/' or containing ':'. Each ending is put at the
  // front, so "/E COM EXE" leaves {"EXE", "COM"}.
  std::vector<std::string>& list = options().extensions;
  while (c.i + 1 < c.list.args.size()) {
    const std::string& next = c.list.args[c.i + 1];
    if ((!next.empty() && next[0] == '/') || next.find(':') != std::string::npos) break;
    if (next.find_first_of("?*") != std::string::npos) notUnderstood(next);
    list.insert(list.begin(), next);
    ++c.i;
  }
  return true;
}

bool optExt(Current& c) {
  Options& o = options();
  std::string name = requiredValue(c);
  // A later /EXT closes the earlier file, so the last one named is used.
  if (o.extFile != nullptr) std::fclose(o.extFile);
  o.extFile = open_named_file(name);
  if (o.extFile == nullptr) fatal(get_message(kMsgCannotFindNamed), name.c_str());
  o.extFileName = name;
  return true;
}

bool optFast(Current&) {
  Options& o = options();
  // The small-file limit equals head plus tail: 2048 + 2100 = 4148.
  o.headSize = 2048;
  o.tailSize = 2100;
  o.smallFileLimit = 4148;
  o.quiet = true;
  o.lzexe = false;
  o.pklite = false;
  return true;
}

// /REPORT (truncates) and /HISTORY (appends, after a rule when not empty).
bool reportStream(Current& c, bool history) {
  RunState& run = run_state();
  // The same option twice declines and is not understood. The other one of the pair is
  // incompatible, and the message always names history first, then report.
  if (run.report != nullptr && options().history == history) return false;
  if (run.report != nullptr) {
    incompatible(get_message(kMsgHistoryOption), get_message(kMsgReportOption));
  }
  std::string name = requiredValue(c);
  run.report = host::openStream(name.c_str(), history);
  if (run.report == nullptr) fatal(get_message(kMsgCannotWrite), name.c_str());
  run.reportName = name;
  options().history = history;
  if (history) {
    // Seeking to the end makes ftell give the file's size. A non-empty file gets 50 dashes and a
    // blank line before this run's output.
    if (std::fseek(run.report, 0, SEEK_END) != 0) internal_error(kInternalHistorySeek);
    if (std::ftell(run.report) > 0) {
      std::fprintf(run.report, "%s\n\n", std::string(kHistoryRule, '-').c_str());
    }
  }
  return true;
}
bool optReport(Current& c) {
  return reportStream(c, false);
}
bool optHistory(Current& c) {
  return reportStream(c, true);
}

// Options recognised by the table that have no effect here.
bool accept(Current&) {
  return true;
}
// /NOBREAK and /SAVE: only with "/"; the pre-scans did their work.
bool slashOnly(Current& c) {
  // "-NOBREAK" and "-SAVE" decline and are not understood.
  return c.typed[0] == '/';
}

using O = Options;
// Rows are tried in this order and the first match that accepts wins; the help check fires when
// the /M row is reached.
constexpr OptionRow kOptions[] = {
    {kMsgOptA, Match::kWhole, &O::allFiles, true, nullptr},
    {kMsgOptAd, Match::kPrefix, nullptr, false, optAd},
    {kMsgOptAf, Match::kWhole, nullptr, false, optAf},
    {kMsgOptAg, Match::kWhole, nullptr, false, optAg},
    {kMsgOptAv, Match::kWhole, nullptr, false, optAv},
    {kMsgOptBell, Match::kWhole, &O::bell, true, nullptr},
    {kMsgOptCcf, Match::kWhole, nullptr, false, optCcf},
    {kMsgOptCe, Match::kWhole, &O::compressedEntries, true, nullptr},
    {kMsgOptCertify, Match::kWhole, nullptr, false, optCertify},
    {kMsgOptCf, Match::kWhole, nullptr, false, optCf},
    {kMsgOptCg, Match::kWhole, &O::checkRecovery, true, nullptr},
    {kMsgOptChkhi, Match::kWhole, nullptr, false, accept},
    {kMsgOptCv, Match::kWhole, &O::checkValidation, true, nullptr},
    {kMsgOptD, Match::kWhole, nullptr, false, optD},
    {kMsgOptDate, Match::kWhole, &O::logDate, true, nullptr},
    {kMsgOptDetails, Match::kWhole, &O::details, true, nullptr},
    {kMsgOptE, Match::kWhole, nullptr, false, optE},
    {kMsgOptExt, Match::kWhole, nullptr, false, optExt},
    {kMsgOptFast, Match::kWhole, nullptr, false, optFast},
    {kMsgOptHistory, Match::kWhole, nullptr, false, optHistory},
    {kMsgOptM, Match::kWhole, nullptr, false, accept},
    {kMsgOptMaint, Match::kWhole, &O::maintenance, true, nullptr},
    {kMsgOptMany, Match::kWhole, &O::many, true, nullptr},
    {kMsgOptBmp, Match::kWhole, &O::bootManager, true, nullptr},
    {kMsgOptNlz, Match::kWhole, &O::lzexe, false, nullptr},
    {kMsgOptNpkl, Match::kWhole, &O::pklite, false, nullptr},
    {kMsgOptNoexpire, Match::kWhole, &O::expiryWarning, false, nullptr},
    {kMsgOptNomem, Match::kWhole, &O::memoryCheck, false, nullptr},
    {kMsgOptNopause, Match::kWhole, &O::pause, false, nullptr},
    {kMsgOptNv, Match::kWhole, nullptr, false, accept},
    {kMsgOptQuiet, Match::kWhole, &O::quiet, true, nullptr},
    {kMsgOptReport, Match::kWhole, nullptr, false, optReport},
    {kMsgOptRf, Match::kWhole, nullptr, false, optRf},
    {kMsgOptRg, Match::kWhole, nullptr, false, optRg},
    {kMsgOptRo, Match::kWhole, &O::readOnlyUpdate, true, nullptr},
    {kMsgOptRv, Match::kWhole, nullptr, false, optRv},
    {kMsgOptS, Match::kWhole, &O::showSkipped, true, nullptr},
    {kMsgOptScanDollar, Match::kPrefix, nullptr, false, accept},
    {kMsgOptShowdate, Match::kWhole, &O::showDate, true, nullptr},
    {kMsgOptSub, Match::kWhole, &O::subdirectories, true, nullptr},
    {kMsgOptSwf, Match::kWhole, &O::fullReadOption, true, nullptr},
    {kMsgOptUnattend, Match::kWhole, nullptr, false, accept},
    {kMsgOptWhere, Match::kWhole, nullptr, false, accept},
    {kMsgOptX, Match::kWhole, &O::extraClass, true, nullptr},
    {kMsgOptNobreak, Match::kWhole, nullptr, false, slashOnly},
    {kMsgOptSave, Match::kWhole, nullptr, false, slashOnly},
};

constexpr bool rowsComplete() {
  for (const OptionRow& row : kOptions) {
    if ((row.flag == nullptr) == (row.handler == nullptr)) return false;
  }
  return true;
}
// Each row has exactly one of a flag and a handler, never both and never neither.
static_assert(rowsComplete(), "every option either sets a flag or has a handler");

bool matches(const OptionRow& row, const std::string& name) {
  std::string text = get_message(row.slot);
  if (row.match == Match::kWhole) return equal_no_case(name, text);
  // A prefix row matches any name at least as long as its text that begins with it, in any case.
  return name.size() >= text.size() && equal_no_case(name.substr(0, text.size()), text);
}

// The help names come after /HISTORY, as the table's groups order them.
bool isHelp(const std::string& name) {
  // Any name that starts with h, H or ? and is not matched by a row before /M shows the usage
  // text. "/HISTORY" is matched earlier; "/HX" gives usage.
  return !name.empty() && (name[0] == 'h' || name[0] == 'H' || name[0] == '?');
}

// Tries the rows in order; false when none recognises or the one that
// does declines.
bool dispatchOption(Current& c) {
  for (const OptionRow& row : kOptions) {
    if (row.slot == kMsgOptM && isHelp(c.name)) usage();
    if (!matches(row, c.name)) continue;
    if (row.handler != nullptr) {
      if (row.handler(c)) return true;
      // A declining handler ends the search, except for /AD.
      if (row.slot != kMsgOptAd) return false;
      continue;
    }
    options().*row.flag = row.value;
    return true;
  }
  return false;
}

// The 63rd target is a usage error.
void addTarget(const std::string& target) {
  std::vector<std::string>& targets = run_state().targets;
  // Sixty-two targets are kept; the 63rd shows the usage text and ends with code 2.
  if (targets.size() == kMaxTargets) usage();
  targets.push_back(target);
}

}  // namespace

bool equal_no_case(const std::string& a, const std::string& b) {
  // Equal lengths are required; characters are passed to toupper as unsigned char so that bytes
  // above 127 are valid input.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool is_option_name(const std::string& name) {
  // Only these three help spellings count as option names, so "C:/HX" is not cut, although
  // dispatch shows usage for it.
  if (name == "?" || equal_no_case(name, "H") || equal_no_case(name, "HELP")) return true;
  for (const OptionRow& row : kOptions) {
    // The /AD prefix row counts only with a kind driveKinds accepts, so "/ADX" stays a single
    // argument.
    if (matches(row, name) && (row.slot != kMsgOptAd || driveKinds(name) != 0)) return true;
  }
  return false;
}

const char* next_value(ArgList& list, size_t& i) {
  // A value is never taken past the last argument from the saved options, so they cannot swallow
  // the first typed argument; 0 means there were none.
  if (i + 1 >= list.args.size() || (list.lastSaved != 0 && i == list.lastSaved)) return nullptr;
  std::string& next = list.args[i + 1];
  if (next.empty() || next[0] == '-') return nullptr;
  if (next[0] == '/') {
    char path[kHostPathBuffer];
    // A '/' argument is a value only when it is no option name and the host maps it to a file
    // argument; it is then rewritten in place to the mapped path.
    if (is_option_name(next.substr(1)) || !host::typedFileArgument(next.c_str(), path, sizeof path)) {
      return nullptr;
    }
    next = path;
  }
  // The pointer refers to the string held in list.args, so it stays valid only while that slot is
  // left unchanged.
  return list.args[++i].c_str();
}

void dispatch_arguments(ArgList& list) {
  for (size_t i = 1; i < list.args.size(); ++i) {
    const std::string argument = list.args[i];
    // An empty argument shows the usage text.
    if (argument.empty()) usage();
    if (argument[0] == '/' || argument[0] == '-') {
      // Only the exact text "/#*" leads to the hidden text; it ends the program at once.
      if (argument == "/#*") show_hidden_text();
      std::string name = argument.substr(1);
      // A host path that is no option name becomes a target rather than an option.
      if (argument[0] == '/' && !is_option_name(name) && is_host_path(argument)) {
        addTarget(typed_target(argument));
        continue;
      }
      Current c{list, i, argument, name};
      if (!dispatchOption(c)) notUnderstood(argument);
      continue;
    }
    // A non-option argument that begins with '[' is not understood; anything else is a target.
    if (argument[0] == '[') notUnderstood(argument);
    addTarget(typed_target(argument));
  }
}

}  // namespace scan
