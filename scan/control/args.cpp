// A first reading of the command line: the targets and the options program
// control itself acts on.  The full option table, configuration files and
// saved options replace it.
#include <cctype>
#include <cstring>
#include <string>

#include "host/host.h"
#include "scan/control/flow.h"
#include "scan/control/limits.h"
#include "scan/control/output.h"
#include "scan/control/state.h"

namespace scan {
namespace {

// The argument shown in message 127 for an option without its file: the
// option and what followed it, cut like the option table cuts it.
constexpr size_t kMaxShownArgument = 127;

std::string upper(const char* text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void notUnderstood(const std::string& argument) {
  fatal(get_message(kMsgNotUnderstood), argument.c_str(), kProgramName);
}

// The value of the option at argv[i]: the next argument unless it is empty
// or another option.
const char* nextValue(int argc, char** argv, int& i) {
  if (i + 1 >= argc || argv[i + 1][0] == '\0' || argv[i + 1][0] == '-' || argv[i + 1][0] == '/') {
    return nullptr;
  }
  return argv[++i];
}

void openReport(int argc, char** argv, int& i) {
  std::string option = argv[i];
  const char* value = nextValue(argc, argv, i);
  if (value == nullptr) {
    std::string shown = option + " " + (i + 1 < argc ? argv[i + 1] : "");
    notUnderstood(shown.substr(0, kMaxShownArgument));
  }
  RunState& run = run_state();
  if (run.report != nullptr) notUnderstood(option);
  run.reportName = value;
  run.report = host::openStream(value, false);
  if (run.report == nullptr) fatal(get_message(kMsgCannotWrite), value);
}

void validationFile(bool& flag, int argc, char** argv, int& i) {
  flag = true;
  const char* value = nextValue(argc, argv, i);
  if (value != nullptr) options().validationFile = value;
}

// One option; false when it is not one of those read here.
bool option(const std::string& name, int argc, char** argv, int& i) {
  Options& o = options();
  if (name == "NOPAUSE")
    o.pause = false;
  else if (name == "D")
    o.deleteInfected = true;
  else if (name == "NOEXPIRE")
    o.expiryWarning = false;
  else if (name == "MANY")
    o.many = true;
  else if (name == "SUB")
    o.subdirectories = true;
  else if (name == "SHOWDATE")
    o.showDate = true;
  else if (name == "BMP")
    o.bootManager = true;
  else if (name == "AD" || name == "AD ")
    o.allDrives = 3;
  else if (name == "ADL")
    o.allDrives = 1;
  else if (name == "ADN")
    o.allDrives = 2;
  else if (name == "REPORT")
    openReport(argc, argv, i);
  else if (name == "AF")
    validationFile(o.addFile, argc, argv, i);
  else if (name == "CF")
    validationFile(o.checkFile, argc, argv, i);
  else if (name == "RF")
    validationFile(o.removeFile, argc, argv, i);
  else if (name == "CCF")
    validationFile(o.checkFileCcf, argc, argv, i);
  else
    return false;
  return true;
}

void noBreak() {
  if (!options().breaks) return;
  options().breaks = false;
  print("%s", get_message(kMsgSignalsIgnored));
  install_break_handler(true);
}

}  // namespace

void parse_arguments(int argc, char** argv) {
  RunState& run = run_state();
  for (int i = 1; i < argc; ++i) run.arguments.push_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    if (upper(argv[i]) == "/NOBREAK") noBreak();
  }
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '\0') usage();
    if (std::strcmp(argument, "/#*") == 0) show_hidden_text();
    if (argument[0] == '/' || argument[0] == '-') {
      std::string name = upper(argument + 1);
      if (name == "NOBREAK" && argument[0] == '/') continue;
      bool help = !name.empty() && (name[0] == 'H' || name[0] == '?') && name != "HISTORY";
      if (help) usage();
      if (!option(name, argc, argv, i)) notUnderstood(argument);
      continue;
    }
    if (argument[0] == '[') notUnderstood(argument);
    if (run.targets.size() == kMaxTargets) usage();
    run.targets.push_back(argument);
  }
}

}  // namespace scan
