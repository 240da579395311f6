// One target of the target list: its drive and path, the checks of the
// drive, the volume label, the system areas, and the walk of a whole disk,
// a directory or a pattern, or the scan of one file.
#include <cctype>
#include <cstring>
#include <string>

#include "scan/control/flow.h"
#include "scan/control/output.h"
#include "scan/scanning/scanning.h"
#include "scan/signatures/startup.h"

namespace scan {
namespace {

constexpr char kEscape = 0x1B;

char upper(char drive) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
}

int driveNumber(char drive) {
  return drive - 'a' + 1;
}

// A Linux path target (resolved when it was typed) names that path on the
// drive that holds it.  Outside every drive it is not scanned: the program
// ends saying so, or that the target names nothing.  One too long for a DOS
// path cannot be opened ("" then).
std::string mappedTarget(const char* target) {
  char dos[host::kMaxPath + 1];
  int rc = host::dosPathOf(target, dos, sizeof dos);
  if (rc == host::kOk) return dos;
  if (rc == host::kErrFilenameTooLong) {
    report_cannot_open(target);
    return "";
  }
  host::TypedPath typed = host::resolveTypedPath(target, dos, sizeof dos);
  if (typed == host::TypedPath::kExisting || typed == host::TypedPath::kPattern) {
    fatal(get_message(kMsgNotOnDrive), target);
  }
  fatal(get_message(kMsgCannotFindNamed), target);
}

// A drive that exists but whose root cannot be searched cannot be scanned;
// one that does not exist is found out when it is made current.
bool driveAccessible(int drive) {
  if (!host::driveExists(drive)) return true;
  std::string root = std::string(1, static_cast<char>('@' + drive)) + ":\\";
  host::PathInfo info;
  return host::queryPathInfo(root.c_str(), &info) == host::kOk;
}

void showVolumeLabel(char drive) {
  char label[kLabelAnswerSize];
  if (!host::driveLabel(driveNumber(drive), label, sizeof label)) {
    internal_error(kInternalVolumeLabel);
  }
  if (label[0] == '\0') {
    char name[3] = {upper(drive), ':', '\0'};
    report_printf(get_message(kMsgNoVolumeLabel), name);
    return;
  }
  std::string shown;
  for (const char* c = label; *c != '\0' && shown.size() < kLabelShownMax; ++c) {
    if (*c == kEscape) {
      shown += get_message(kMsgEscape);
    } else {
      shown += *c;
    }
  }
  report_printf(get_message(kMsgVolume), shown.c_str());
  page_line();
}

// The current path becomes the drive's current directory, absolute; false
// (reported) when that would not fit the walk's path.
bool pathFromCurrentDirectory(char drive, const char* name) {
  WalkState& walk = walk_state();
  char directory[host::kMaxPath + 1];
  if (host::currentDirectory(driveNumber(drive), directory, sizeof directory) != host::kOk) {
    directory[0] = '\0';
  }
  std::string path = std::string(1, upper(drive)) + ":\\" + directory;
  if (directory[0] != '\0') path += '\\';
  if (path.size() >= kMaxCurrentPath) {
    report_cannot_open((path + name).c_str());
    return false;
  }
  std::memcpy(walk.path, path.c_str(), path.size() + 1);
  walk.length = path.size();
  walk.atRoot = walk.length == 3;
  return true;
}

bool setPattern(const std::string& pattern) {
  WalkState& walk = walk_state();
  if (pattern.size() >= sizeof walk.pattern) return false;
  std::memcpy(walk.pattern, pattern.c_str(), pattern.size() + 1);
  return true;
}

// Under /QUIET a status line left by the system areas or an earlier target
// is ended before the files are scanned.
void endQuietStatus() {
  if (options().quiet && status_shown()) end_status();
}

void buildFileIndex() {
  walk_state().reportSuffix = "";
  if (virus_list != nullptr) {
    build_index_or_end(virus_list, kFileSelectMask, 0, kFileClassValues, kFileClassCount);
  }
}

TargetKind wholeDisk(char drive) {
  WalkState& walk = walk_state();
  walk.wholeDisk = true;
  scan_seams().systemAreas(drive);
  if ((run_state().objectClassMask & kKindFileBits) == 0) return TargetKind::kDrive;
  std::string root = std::string(1, upper(drive)) + ":\\";
  host::changeDirectory(root.c_str());
  std::memcpy(walk.path, root.c_str(), root.size() + 1);
  walk.length = root.size();
  walk.atRoot = true;
  endQuietStatus();
  buildFileIndex();
  setPattern("*");
  walk_target(true);
  return TargetKind::kDrive;
}

TargetKind pathTarget(char drive, const std::string& path) {
  WalkState& walk = walk_state();
  walk.wholeDisk = false;
  if (path == "\\") {
    walk.atRoot = true;
    scan_seams().systemAreas(drive);
  }
  endQuietStatus();
  buildFileIndex();
  return scan_path(path.c_str());
}

// Steps 5 to 8: whether the drive is scanned; ends the program for a drive
// that does not exist.
bool driveReady(char drive) {
  int number = driveNumber(drive);
  bool network = host::driveIsNetwork(number);
  if (!network && !driveAccessible(number)) {
    warn(get_message(kMsgCannotScanDrive), upper(drive));
    return false;
  }
  host::setCurrentDrive(number);
  remember_drive(number);
  uint32_t systemClasses = kClassBootSector | kClassPartitionTable;
  if (!network && (run_state().objectClassMask & systemClasses) == 0) {
    warn(get_message(kMsgCannotScanDrive), upper(drive));
    return false;
  }
  if (host::currentDrive() != number) fatal(get_message(kMsgCannotFindDisk), upper(drive));
  return true;
}

TargetKind scanDrive(const std::string& text, char drive, const std::string& path) {
  ScanSeams& seams = scan_seams();
  if (options().maintenance) {
    seams.maintenance(drive);
    return TargetKind::kFile;
  }
  if (!driveReady(drive)) return TargetKind::kFile;
  if (options().showDate) {
    seams.showScanDate(drive);
    return TargetKind::kFile;
  }
  seams.readRootValidation(drive);
  showVolumeLabel(drive);
  if (text[0] == 'c' || options().bootManager) seams.bootManager();
  TargetKind kind = path.empty() ? wholeDisk(drive) : pathTarget(drive, path);
  seams.finishRootValidation(drive);
  return kind;
}

}  // namespace

TargetKind scan_target(const char* target) {
  ScanSeams& seams = scan_seams();
  seams.resetSystemValidation();
  clear_report_file();
  bool linuxPath = target[0] == '/';
  std::string text = linuxPath ? mappedTarget(target) : std::string(target);
  if (linuxPath && text.empty()) return TargetKind::kFile;
  WalkState& walk = walk_state();
  if (text.empty() && options().bootManager) {
    walk.drive = 'c';
    seams.bootManager();
    return TargetKind::kFile;
  }
  std::string path = text;
  char drive = static_cast<char>('a' + host::currentDrive() - 1);
  if (text.size() >= 2 && text[1] == ':') {
    drive = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (drive < 'a' || drive > 'z') fatal(get_message(kMsgNotUnderstood), target, kProgramName);
    path = text.substr(2);
  }
  walk.drive = drive;
  // Each target starts where the one before it did: relative targets stay
  // relative to the directory the program was started in.
  char start[host::kMaxPath + 1];
  bool known = host::currentDirectory(driveNumber(drive), start, sizeof start) == host::kOk;
  TargetKind kind;
  {
    // A Linux path names exactly the entries it spells at every level,
    // whatever case variants sit beside them.
    host::ExactNames exact(linuxPath);
    kind = scanDrive(text, drive, path);
  }
  if (known) host::changeDirectory((std::string(1, upper(drive)) + ":\\" + start).c_str());
  return kind;
}

TargetKind scan_path(const char* typed) {
  WalkState& walk = walk_state();
  std::string path = typed;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  size_t cut = path.find_last_of('\\');
  std::string directoryPart = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  std::string namePart = cut == std::string::npos ? path : path.substr(cut + 1);
  std::string directory = path;
  std::string pattern = "*";
  if (path.find_first_of("?*") != std::string::npos) {
    if (directoryPart.find_first_of("?*") != std::string::npos) {
      fatal(get_message(kMsgNotUnderstood), typed, kProgramName);
    }
    directory = directoryPart.empty() ? "." : directoryPart;
    pattern = namePart;
  }
  if (directory.size() > 1 && directory.back() == '\\') directory.pop_back();
  std::string dos = std::string(1, upper(walk.drive)) + ":" + directory;
  if (host::changeDirectory(dos.c_str()) != host::kOk) {
    scan_single_file(directoryPart.c_str(), namePart.c_str());
    return TargetKind::kFile;
  }
  if (!pathFromCurrentDirectory(walk.drive, "")) return TargetKind::kDirectory;
  if (!setPattern(pattern)) {
    report_cannot_open((std::string(walk.path, walk.length) + pattern).c_str());
    return TargetKind::kDirectory;
  }
  walk_target(options().subdirectories);
  return TargetKind::kDirectory;
}

void scan_single_file(const char* directory, const char* name) {
  WalkState& walk = walk_state();
  // A target that names nothing, also in a directory that does not exist.
  auto cannotFind = [&walk, directory, name] {
    end_status();
    fatal(get_message(kMsgCannotFindFile), upper(walk.drive), (std::string(directory) + name).c_str());
  };
  std::string dos = std::string(1, upper(walk.drive)) + ":" + directory;
  if (directory[0] != '\0') {
    if (dos.size() > 3 && dos.back() == '\\') dos.pop_back();
    if (host::changeDirectory(dos.c_str()) != host::kOk) cannotFind();
  }
  if (!pathFromCurrentDirectory(walk.drive, name)) return;
  std::string spec = std::string(walk.path, walk.length) + name;
  host::FindHandle handle = -1;
  host::FindData entry;
  if (host::findFirst(spec.c_str(), kFileSelection, &handle, &entry) != host::kOk) cannotFind();
  host::findClose(handle);
  current_file().lastWrite = entry.lastWrite;
  handle_file(entry.name, entry.size);
}

}  // namespace scan
