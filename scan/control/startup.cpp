// Start-up of scan: messages, banner, options, derived settings, the
// report header, the staleness check, the signatures, the break handler,
// then the targets and the ending.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "host/host.h"
#include "scan/control/command_line.h"
#include "scan/control/flow.h"
#include "scan/control/limits.h"
#include "scan/control/output.h"
#include "scan/control/state.h"
#include "scan/messages/msgfile_format.h"

namespace scan {
namespace {

// The signatures were built on 1994-04-17.
constexpr int kBuildYear = 1994;
constexpr int kBuildMonth = 4;
constexpr int kBuildDay = 17;

struct LocalTime {
  int year, month, day, hour, minute;
};

LocalTime now() {
  std::time_t t = std::time(nullptr);
  std::tm parts{};
  localtime_r(&t, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min};
}

void defaultNothing() {}
uint32_t noSignatures() {
  return 0;
}
bool noRecord() {
  return true;
}

// Step 13: the current drive and directory the targets start from.  A
// directory longer than the walk's path is only noted; a target that
// needs it reports it.
void rememberCurrentDirectory() {
  char directory[host::kMaxPath + 1];
  if (host::currentDirectory(0, directory, sizeof directory) != host::kOk) {
    // No drive at all: the drive map says why.
    char entry[host::kMaxPath + 1];
    if (!host::driveExists(host::currentDrive()) && host::malformedDriveEntry(entry, sizeof entry)) {
      fatal(get_message(kMsgNoDriveMapped), entry);
    }
    fatal("%s", get_message(kMsgNoCurrentDirectory));
  }
  run_state().longCurrentDirectory = std::strlen(directory) + 3 > kMaxCurrentPath;
}

}  // namespace

RunState& run_state() {
  static RunState state = [] {
    RunState s;
    s.seams = {parse_command_line, noSignatures,        defaultNothing,
               defaultNothing,     scan_target_default, noRecord};
    return s;
  }();
  return state;
}

void load_program_messages() {
  char program[host::kMaxPath + 1];
  if (host::programPath(program, sizeof program) != host::kOk) return;
  std::string path = program;
  size_t cut = path.find_last_of(path.find('\\') != std::string::npos ? "\\" : "/");
  if (cut == std::string::npos) return;
  path.resize(cut + 1);
  path += kMessageFileName;
  load_messages(path.c_str());
}

void derive_settings() {
  Options& o = options();
  o.validationWrite = o.addValidation || o.addRecovery || o.removeValidation || o.removeRecovery;
  if (o.validationWrite) o.checkValidation = true;
  o.recoveryMode = o.checkRecovery || o.removeRecovery || o.addRecovery;
  o.validationFileMode = o.addFile || o.removeFile || o.checkFileCcf;
  bool checkMode = o.certify || o.checkRecovery || o.checkValidation;
  o.fullRead = o.validationFileMode || o.recoveryMode || checkMode || o.fullReadOption;
  if (!o.validationWrite) o.readOnlyUpdate = false;
  bool named = o.addFile || o.checkFileCcf || o.checkFile || o.removeFile;
  if (named && o.validationFile.empty()) {
    const char* option = o.addFile ? "AF" : o.checkFileCcf ? "CC" : o.checkFile ? "CF" : "RF";
    fatal(get_message(kMsgNeedsFileName), option);
  }
}

void write_report_header(int year, int month, int day, int hour, int minute) {
  const char* copyright = std::strstr(kBanner, "Copyr");
  size_t nameLength =
      copyright == nullptr ? kHeaderShortName : static_cast<size_t>(copyright - kBanner);
  if (nameLength > kHeaderNameMax) nameLength = kHeaderShortName;
  report_write(get_message(kMsgHeaderDate), static_cast<int>(nameLength), kBanner, year, month, day,
               hour, minute);
  report_write("%s", get_message(kMsgHeaderOptions));
  for (const std::string& argument : run_state().arguments) {
    report_write(get_message(kMsgArgument), argument.c_str());
  }
  report_write("\n\n");
}

int signature_age(int year, int month, int day) {
  int age = (year - 1980) * 12 + month - ((kBuildYear - 1980) * 12 + kBuildMonth);
  return day > kBuildDay ? age + 1 : age;
}

void check_staleness(int year, int month, int day) {
  if (signature_age(year, month, day) < kStaleMonths) return;
  print(get_message(kMsgOutOfDate), kStaleName);
  print("%s%s", get_message(kMsgOutOfDateNotice1), get_message(kMsgOutOfDateNotice2));
  if (!ask_yes_no(get_message(kMsgContinueAnyway), true)) terminate(kExitClean);
}

void run_scan(int argc, char** argv) {
  std::set_new_handler(out_of_memory);
  // Signals are caught from the start, so that none ends the program before
  // the break handler's turn with the terminal left without echo: until
  // then a break ends at the next check (or answers a question with Ctrl-C)
  // just as after it.
  install_break_handler(false);
  remember_start_drive();
  load_program_messages();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::fputs(kBanner, stderr);
  RunState& run = run_state();
  run.seams.parseCommandLine(argc, argv);
  derive_settings();
  LocalTime today = now();
  if (run.report != nullptr) {
    write_report_header(today.year, today.month, today.day, today.hour, today.minute);
  }
  if (options().expiryWarning) check_staleness(today.year, today.month, today.day);
  run.objectClassMask = run.seams.prepareSignatures();
  if (options().breaks) install_break_handler(false);
  if (run.targets.empty() && options().allDrives == 0 && !options().bootManager) usage();
  rememberCurrentDirectory();
  if (!options().showDate) {
    print("%s", get_message(kMsgScanningForViruses));
    page_line();
  }
  bool validationFile = !options().validationFile.empty();
  if (validationFile) run.seams.openValidationFile();
  scan_targets();
  restore_drives();
  if (validationFile) run.seams.finishValidationFile();
  terminate(kExitClean);
}

}  // namespace scan
