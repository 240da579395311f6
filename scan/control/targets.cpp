// The target loop (/AD drives, then the explicit targets, /MANY rounds),
// the per-target summaries and the final summary.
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

// Bits of options().allDrives; scanAllDrives tests each drive's kind against them, so a value of 3
// takes both local and network drives.
constexpr int kAllDrivesLocal = 1;
constexpr int kAllDrivesNetwork = 2;

// The first-character test keeps an empty target, such as the /BMP one, from being read past its
// terminator; "c:\x" and "C:" both count as having a drive.
bool hasDrive(const char* target) {
  return target[0] != '\0' && target[1] == ':';
}

char driveLetter(const char* target) {
  if (hasDrive(target))
    return static_cast<char>(std::toupper(static_cast<unsigned char>(target[0])));
  // Drive numbers start at 1 for A:, so drive 3 gives '@' + 3 = 'C'.
  return static_cast<char>('@' + host::currentDrive());
}

// A whole-drive target is summarized as a drive whatever kind scanTarget returns; a break is
// noticed both before and after the scan.
void scanOne(const char* target, bool wholeDrive) {
  poll_break();
  TargetKind kind = run_state().seams.scanTarget(target);
  if (!options().showDate) target_summary(target, wholeDrive ? TargetKind::kDrive : kind);
  poll_break();
}

// The next drive from `from` on that can be made current; 0 when none.
int nextDrive(int from) {
  for (int drive = from; drive <= kLastDrive; ++drive) {
    // Setting the drive is the test, so the drive returned is left current for the scan that
    // follows.
    if (host::setCurrentDrive(drive) == host::kOk) return drive;
  }
  return 0;
}

// /AD: every drive of the wanted kinds from C: on, once per run.
void scanAllDrives(int& next) {
  std::string work = get_message(kMsgDriveTemplate);
  // Falls back to "c:" when the message is too short to hold a letter and a colon, so work[0] can
  // be written.
  if (work.size() < 2) work = "c:";
  while (options().allDrives != 0) {
    int drive = nextDrive(next);
    if (drive == 0) {
      // Clearing allDrives makes the walk happen once per run: later /MANY rounds skip straight to
      // the explicit targets.
      options().allDrives = 0;
      break;
    }
    // The caller's cursor moves past this drive even when its kind is skipped below, so the next
    // call resumes after it.
    next = drive + 1;
    int kind = host::driveIsNetwork(drive) ? kAllDrivesNetwork : kAllDrivesLocal;
    if ((options().allDrives & kind) == 0) continue;
    // For example, drive 4 turns the template into "D:".
    work[0] = static_cast<char>('@' + drive);
    scanOne(work.c_str(), true);
  }
}

// A count of the final summary: its own line for one, the number in
// another above one, nothing for none.
void countLine(long count, int one, int many) {
  // For example, 3 modified files prints the many-text with 3, while 0 prints nothing and takes no
  // page line.
  if (count == 1) {
    report_printf("%s", get_message(one));
    page_line();
  } else if (count > 1) {
    report_printf(get_message(many), count);
    page_line();
  }
}

void resetRunCounters() {
  Counters& c = counters();
  // Clears the per-file and validation flags too, so a /MANY round starts its summary from
  // nothing.
  c = Counters{};
}

}  // namespace

void scan_targets() {
  RunState& run = run_state();
  int nextAllDrive = kFirstAllDrive;
  for (;;) {
    scanAllDrives(nextAllDrive);
    for (const std::string& target : run.targets) scanOne(target.c_str(), false);
    // With no targets, /BMP scans the empty target once; its summary then uses the current drive's
    // letter.
    if (run.targets.empty() && options().bootManager) scanOne("", false);
    if (!options().showDate) {
      end_status();
      final_summary();
    }
    if (!options().many || !ask_yes_no(get_message(kMsgScanAnotherDisk), true, true)) break;
    resetRunCounters();
  }
}

void target_summary(const char* target, TargetKind kind) {
  Counters& c = counters();
  if (kind == TargetKind::kDrive) {
    end_status();
    if (c.directories > 0) {
      report_printf(get_message(kMsgDiskSummary), driveLetter(target), c.directories, c.filesSeen);
    }
    page_line();
  } else if (kind == TargetKind::kDirectory && !options().subdirectories && c.filesSeen > 0) {
    // A Linux path target is named by the DOS path it stands for.
    char dos[host::kMaxPath + 1];
    // When the DOS path cannot be found, the Linux path is shown as it was given.
    if (target[0] == '/' && host::dosPathOf(target, dos, sizeof dos) == host::kOk) target = dos;
    end_status();
    report_printf(get_message(kMsgDirectorySummary), driveLetter(target),
                  hasDrive(target) ? target + 2 : target, c.filesSeen);
    page_line();
  }
  // Resetting here keeps directories and filesSeen per target, even when no summary line was
  // printed.
  c.directories = 0;
  c.filesSeen = 0;
}

void final_summary() {
  const Counters& c = counters();
  // No infected files chooses by the virus count; one file chooses by whether it held one virus;
  // more files print only their count.
  if (c.infectedFiles == 0) {
    if (c.viruses == 0)
      report_printf("%s", get_message(kMsgNoViruses));
    else if (c.viruses == 1)
      report_printf("%s", get_message(kMsgOneVirus));
    else
      report_printf(get_message(kMsgViruses), c.viruses);
  } else if (c.infectedFiles == 1) {
    report_printf("%s", get_message(c.viruses == 1 ? kMsgOneFileOneVirus : kMsgOneFileViruses));
  } else {
    report_printf(get_message(kMsgFilesViruses), c.infectedFiles);
  }
  page_line();
  countLine(c.modifiedFiles, kMsgOneModified, kMsgModifiedFiles);
  countLine(c.notScanned, kMsgOneUnscanned, kMsgUnscanned);
  if (c.validationAdded) {
    report_printf("%s", get_message(kMsgValidationAdded));
    page_line();
  } else if (c.validationRemoved) {
    report_printf("%s", get_message(kMsgValidationRemoved));
    page_line();
  }
}

TargetKind scan_target_default(const char* target) {
  // Only an exact "X:" is a drive; an existing directory is a directory; everything else,
  // including a path that cannot be queried, is a file.
  if (hasDrive(target) && target[2] == '\0') return TargetKind::kDrive;
  host::PathInfo info;
  if (host::queryPathInfo(target, &info) == host::kOk && (info.attributes & host::kAttrDirectory)) {
    return TargetKind::kDirectory;
  }
  return TargetKind::kFile;
}

}  // namespace scan
