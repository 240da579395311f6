// The command line of scan in the order it is applied: run-together
// options, the /NOBREAK and /SAVE pre-scans, saved options, @ files, quote
// stripping, then the option table.
#include "scan/control/command_line.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/host.h"
#include "scan/control/output.h"
#include "scan/control/state.h"

namespace scan {
namespace {

// Whether an argument is cut before each '/' and '@' after its first
// character: only when every piece that follows a '/' is an option name, so
// that "/A/SUB" and "C:/M" are cut while "games/x.com", "C:/DIR" and
// "C:/M/B.COM" stay whole.
bool cutsApart(const std::string& argument) {
  // `any` becomes true at the first '/' or '@' after position 0. Only the pieces after a '/' are
  // checked, each running to the next '/' or '@' or to the end. So "/A/SUB" checks "SUB", and
  // "games/x.com" fails on "x.com".
  bool any = false;
  for (size_t at = argument.find_first_of("/@", 1); at != std::string::npos;
       at = argument.find_first_of("/@", at + 1)) {
    any = true;
    // A piece after '@' is not checked; a cut there leaves it as an @ file argument.
    if (argument[at] == '@') continue;
    size_t end = argument.find_first_of("/@", at + 1);
    size_t length = end == std::string::npos ? std::string::npos : end - at - 1;
    if (!is_option_name(argument.substr(at + 1, length))) return false;
  }
  // With no separator after the first character there is nothing to cut.
  return any;
}

void noBreak() {
  // Each pre-scan may call this again, and the flag makes the message and the handler installation
  // happen only the first time.
  if (!options().breaks) return;
  options().breaks = false;
  print("%s", get_message(kMsgSignalsIgnored));
  install_break_handler(true);
}

// The self-check of the program file: under /SAVE a damaged file ends the
// program; otherwise the user may go on (Enter and the end of input: no).
void checkProgramFile(bool save) {
  // When the seam reports the file intact, nothing is printed or asked.
  if (run_state().seams.programFileIntact()) return;
  char path[host::kMaxPath + 1];
  // An unknown program path is shown as an empty name.
  if (host::programPath(path, sizeof path) != host::kOk) path[0] = '\0';
  if (save) fatal(get_message(kMsgProgramDamaged), path);
  warn(get_message(kMsgProgramDamaged), path);
  // Enter answers no here, so the program goes on only after a yes; a no ends it with exit code 0.
  if (!ask_yes_no(get_message(kMsgContinueDamaged), false, true)) terminate(kExitClean);
}

bool hasConfigFile(const ArgList& list) {
  for (size_t i = 1; i < list.args.size(); ++i) {
    if (!list.args[i].empty() && list.args[i][0] == '@') return true;
  }
  return false;
}

}  // namespace

bool is_host_path(const std::string& argument) {
  char path[kHostPathBuffer];
  return argument[0] == '/' && host::typedObjectPath(argument.c_str(), path, sizeof path);
}

std::string typed_target(const std::string& argument) {
  char path[kHostPathBuffer];
  return host::typedObjectPath(argument.c_str(), path, sizeof path) ? path : argument;
}

bool is_slash_option(const std::string& argument, int nameSlot) {
  if (argument.empty() || argument[0] != '/') return false;
  return equal_no_case(argument.substr(1), get_message(nameSlot));
}

void split_run_together(ArgList& list) {
  std::vector<std::string> out;
  {
    // The stage names the internal error that out_of_memory reports if this reserve fails. The
    // braces end it before the loop sets stages of its own.
    AllocationStage stage(kInternalSplitArray);
    out.reserve(list.args.size());
  }
  bool changed = false;
  for (const std::string& argument : list.args) {
    // Slot 0, found by its address, is never cut.
    bool whole = argument.empty() || argument[0] == '"' || argument[0] == '\'' ||
                 &argument == &list.args[0] || is_host_path(argument) || !cutsApart(argument);
    if (whole) {
      AllocationStage stage(kInternalSplitWhole);
      out.push_back(argument);
      continue;
    }
    size_t start = 0;
    // Each piece keeps its leading '/' or '@', so "/A/SUB" becomes "/A" and "/SUB".
    for (size_t at = 1; at < argument.size(); ++at) {
      if (argument[at] == '/' || argument[at] == '@') {
        AllocationStage stage(kInternalSplitPiece);
        out.push_back(argument.substr(start, at - start));
        start = at;
        changed = true;
      }
    }
    AllocationStage stage(kInternalSplitLast);
    out.push_back(argument.substr(start));
  }
  // When nothing was cut, the list is left exactly as it was, empty arguments included.
  if (!changed) return;
  list.args.clear();
  for (std::string& argument : out) {
    // Empty arguments are dropped only on this path.
    if (!argument.empty()) list.args.push_back(std::move(argument));
  }
  // The limit counts slot 0 as well, so 128 slots in all.
  if (list.args.size() > kMaxArguments + 1) internal_error(kInternalSplitTooMany);
}

bool prescan(const ArgList& list) {
  bool save = false;
  for (size_t i = 1; i < list.args.size(); ++i) {
    if (is_slash_option(list.args[i], kMsgOptNobreak)) noBreak();
    if (is_slash_option(list.args[i], kMsgOptSave)) save = true;
  }
  return save;
}

void strip_quotes(ArgList& list) {
  AllocationStage stage(kInternalStripQuotes);
  // Slot 0 is skipped. For a quoted argument the first and last characters are removed, so "\"a
  // b\"" becomes a b.
  for (size_t i = 1; i < list.args.size(); ++i) {
    std::string& argument = list.args[i];
    if (argument.size() >= 2 && (argument[0] == '"' || argument[0] == '\'')) {
      argument = argument.substr(1, argument.size() - 2);
    }
  }
}

FILE* open_named_file(const std::string& name) {
  char path[host::kMaxPath + 1];
  if (host::hostPath(name.c_str(), path, sizeof path) != host::kOk) return nullptr;
  std::error_code error;
  // A failed mapping, a missing name or a directory all give nullptr; only a regular file is
  // opened, in binary mode.
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  return std::fopen(path, "rb");
}

void parse_command_line(int argc, char** argv) {
  if (argc >= static_cast<int>(kMaxArguments)) internal_error(kInternalTooManyArguments);
  RunState& run = run_state();
  ArgList list;
  for (int i = 0; i < argc; ++i) list.args.push_back(argv[i]);
  // Slot 0 always exists, even when argv is empty.
  if (list.args.empty()) list.args.push_back("");
  for (int i = 1; i < argc; ++i) run.arguments.push_back(argv[i]);
  // Splitting comes first so the pre-scan also sees /NOBREAK and /SAVE when they are run together
  // with other options.
  split_run_together(list);
  bool save = prescan(list);
  // The self-check must know of /SAVE, and save_options never returns, so saving happens before
  // the saved options are loaded.
  checkProgramFile(save);
  if (save) save_options(list);
  load_saved_options(list);
  // This second pre-scan applies a /NOBREAK that came from the saved options; its /SAVE result is
  // not used.
  prescan(list);
  if (hasConfigFile(list)) {
    expand_config_files(list);
    split_run_together(list);
    strip_quotes(list);
    // Arguments from @ files are split and unquoted like typed ones, but a /SAVE among them is not
    // understood.
    if (prescan(list)) {
      fatal(get_message(kMsgNotUnderstood), (std::string("/") + get_message(kMsgOptSave)).c_str(),
            kProgramName);
    }
  }
  dispatch_arguments(list);
}

}  // namespace scan
