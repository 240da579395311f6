// The directory walk: the files matching the pattern in the current path,
// then each subdirectory, depth first in listing order.  Paths are always
// absolute, so nothing in the walk depends on the current directory once a
// subdirectory's walk is over: the walk puts it back once, at its end.  A
// walk of a whole drive stays on the file system it started on (each mount
// passed over is named once); one of a directory below the root enters the
// mounts under it.  Links are never listed by the host layer, so none is
// followed.
#include <cstring>
#include <string>

#include "scan/control/output.h"
#include "scan/scanning/scanning.h"

namespace scan {
namespace {

constexpr uint32_t kDirectorySelection =
    host::kAttrHidden | host::kAttrSystem | host::kAttrDirectory | host::kMustHaveDirectory;
// Both searches select hidden and system entries and read no attribute but
// the directory bit, so the host need not look the others up.
constexpr uint32_t kWalkSearch = host::kFindNotDosNames | host::kFindNoDosAttributes;
// Longest name a search may return; one more is the search's fault.
constexpr size_t kFoundNameMax = 256;

// A first search that finds nothing (or nothing any more).
bool firstFoundNothing(int rc) {
  return rc == host::kErrNoMoreFiles || rc == host::kErrFilenameTooLong ||
         rc == host::kErrPathNotFound || rc == host::kErrFileNotFound;
}

// The end of a search; a file or directory gone meanwhile ends it too.
bool nextFoundNothing(int rc) {
  constexpr int kErrNoMoreEntries = 26;
  constexpr int kErrNoMoreItems = 55;
  return rc == host::kErrNoMoreFiles || rc == kErrNoMoreEntries || rc == kErrNoMoreItems ||
         rc == host::kErrFileNotFound || rc == host::kErrPathNotFound;
}

std::string currentPath(size_t length) {
  return std::string(walk_state().path, length);
}

// "C:\DIR\" as the host layer takes a directory: without the last backslash
// below the root.
std::string directoryText(size_t length) {
  std::string text = currentPath(length);
  if (text.size() > 3 && text.back() == '\\') text.pop_back();
  return text;
}

void cutPath(size_t length) {
  WalkState& walk = walk_state();
  walk.length = length;
  walk.path[length] = '\0';
}

// An entry whose host name cannot be part of a DOS path, shown by its
// Linux path.
void reportNotDosName(size_t length, const char* name) {
  std::string host(host::kMaxPath * 8, '\0');
  if (host::entryHostPath(directoryText(length).c_str(), name, host.data(), host.size()) ==
      host::kOk) {
    host.resize(std::strlen(host.c_str()));
  } else {
    host = currentPath(length) + name;
  }
  report_cannot_open(host.c_str());
}

void checkName(const host::FindData& entry, int code) {
  if (strnlen(entry.name, sizeof entry.name) >= kFoundNameMax) internal_error(code);
}

void fileFound(size_t length, const host::FindData& entry, int pathError, bool withEmpty) {
  poll_break();
  if ((entry.attributes & host::kAttrNotDosName) != 0) {
    reportNotDosName(length, entry.name);
    return;
  }
  if (length >= kMaxCurrentPath) internal_error(pathError);
  cutPath(length);
  if (entry.size == 0 && !withEmpty) return;
  current_file().lastWrite = entry.lastWrite;
  current_file().found = entry.found;
  handle_file(entry.name, entry.size);
  cutPath(length);
}

// The files of the current path; false when the directory cannot be read
// (reported, and nothing below it is searched).
bool walkFiles(size_t length, const host::FoundEntry* directory, int pathError, bool withEmpty) {
  const WalkState& walk = walk_state();
  std::string spec = currentPath(length) + walk.pattern;
  host::FindHandle handle = -1;
  host::FindData entry;
  int rc = host::findFirst(spec.c_str(), kFileSelection | kWalkSearch, &handle, &entry, directory);
  if (rc == host::kErrAccessDenied) {
    report_cannot_open(currentPath(length).c_str());
    return false;
  }
  if (firstFoundNothing(rc)) return true;
  if (rc != host::kOk) internal_error(kInternalFirstFind, rc);
  checkName(entry, kInternalFirstNameLong);
  for (;;) {
    fileFound(length, entry, pathError, withEmpty);
    rc = host::findNext(handle, &entry);
    if (nextFoundNothing(rc)) break;
    if (rc != host::kOk) internal_error(kInternalNextFind, rc);
    checkName(entry, kInternalNextNameLong);
  }
  if (host::findClose(handle) != host::kOk) internal_error(kInternalSearchClose);
  return true;
}

void enterSubdirectory(size_t length, const host::FindData& entry) {
  const char* name = entry.name;
  WalkState& walk = walk_state();
  size_t nameLength = std::strlen(name);
  if (length + nameLength + 1 >= kMaxCurrentPath) {
    show_skipped(name);
    report_cannot_open((currentPath(length) + name + "\\").c_str());
    return;
  }
  std::memcpy(walk.path + length, name, nameLength);
  walk.path[length + nameLength] = '\\';
  cutPath(length + nameLength + 1);
  if (host::walkPassesOver(walk.bounds, entry)) {
    clear_status();
    print(get_message(kMsgOtherFileSystem), walk.path);
    page_line();
    cutPath(length);
    show_skipped(name);
    return;
  }
  if (host::changeDirectory(directoryText(walk.length).c_str(), &entry.found) == host::kOk) {
    walk.atRoot = false;
    walk_tree(walk.length, &entry.found);
  } else {
    report_cannot_open(walk.path);
  }
  cutPath(length);
}

void walkSubdirectories(size_t length, const host::FoundEntry* directory) {
  std::string spec = currentPath(length) + "*";
  host::FindHandle handle = -1;
  host::FindData entry;
  uint32_t selection = kDirectorySelection | kWalkSearch;
  int rc = host::findFirst(spec.c_str(), selection, &handle, &entry, directory);
  if (firstFoundNothing(rc) || rc == host::kErrAccessDenied) return;
  if (rc != host::kOk) internal_error(kInternalFirstFind, rc);
  for (;;) {
    checkName(entry, kInternalNextNameLong);
    bool dot = std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0;
    if ((entry.attributes & host::kAttrNotDosName) != 0) {
      reportNotDosName(length, entry.name);
    } else if (!dot) {
      enterSubdirectory(length, entry);
    }
    rc = host::findNext(handle, &entry);
    if (nextFoundNothing(rc)) break;
    if (rc != host::kOk) internal_error(kInternalNextFind, rc);
  }
  if (host::findClose(handle) != host::kOk) internal_error(kInternalSearchClose);
}

}  // namespace

void walk_tree(size_t length, const host::FoundEntry* directory) {
  ++counters().directories;
  if (walkFiles(length, directory, kInternalTreePath, true)) walkSubdirectories(length, directory);
}

void scan_directory(size_t length) {
  walkFiles(length, nullptr, kInternalDirectoryPath, false);
}

void walk_target(bool subdirectories) {
  WalkState& walk = walk_state();
  // Every path the walk composes names the very entry a search returned.
  host::ExactNames exact;
  walk.bounds = host::walkBounds(directoryText(walk.length).c_str());
  const size_t start = walk.length;
  if (subdirectories) {
    walk_tree(start, nullptr);
    host::changeDirectory(directoryText(start).c_str());
  } else {
    scan_directory(start);
  }
}

}  // namespace scan
