// The current-drive stack: what was current when the program started and
// when each target drive was entered, put back at the end.
#include <string>
#include <vector>

#include "host/host.h"
#include "scan/control/flow.h"
#include "scan/control/state.h"

namespace scan {
namespace {

struct DriveEntry {
  int drive;
  std::string directory;  // without drive and leading backslash
};

std::vector<DriveEntry>& driveStack() {
  static std::vector<DriveEntry> stack;
  return stack;
}

bool entryOf(int drive, DriveEntry& out) {
  char directory[host::kMaxPath + 1];
  if (host::currentDirectory(drive, directory, sizeof directory) != host::kOk) return false;
  out = {drive, directory};
  return true;
}

}  // namespace

void remember_start_drive() {
  DriveEntry entry;
  if (entryOf(host::currentDrive(), entry)) driveStack().push_back(entry);
}

void remember_drive(int drive) {
  DriveEntry entry;
  if (!options().many && entryOf(drive, entry)) driveStack().push_back(entry);
}

void restore_drives() {
  std::vector<DriveEntry>& stack = driveStack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    std::string path = std::string(1, static_cast<char>('@' + it->drive)) + ":\\" + it->directory;
    host::changeDirectory(path.c_str());
  }
  if (!stack.empty()) host::setCurrentDrive(stack.front().drive);
  stack.clear();
}

}  // namespace scan
