// The directory walk: the files of a specification, then (when asked) its
// subdirectories, depth first in listing order.  The walk keeps its levels
// on the heap, not on the 32000-byte worker stack, and closes every search
// it opens.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "sv/messages/message_ids.h"
#include "sv/messages/messages.h"
#include "sv/work/records.h"
#include "sv/work/work.h"

namespace sv {
namespace {

// Search results that mean "nothing (more) found".
bool isEndOfList(int result) {
  return result == host::kErrFileNotFound || result == host::kErrPathNotFound || result == 1 ||
         result == host::kErrNoMoreFiles;
}

bool isDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// One directory being walked; its subdirectory search stays open while the
// subdirectories below it are walked.
struct WalkLevel {
  WalkLevel* parent = nullptr;
  char directory[kPathBuffer] = {};  // ends with a backslash or a colon
  host::FindHandle subdirectories = -1;
  bool unreadable = false;  // reported once; nothing below it is searched
  host::FoundEntry found;   // its entry in its parent's search, for its own searches
};

struct Walk {
  ScanJob* job = nullptr;
  VisitRoutine visit = nullptr;
  uint32_t selection = 0;
  char pattern[kPathBuffer] = {};
  char spec[kPathBuffer] = {};
  host::FindData entry;
  FileRecord file;
  WalkLevel* top = nullptr;
  host::WalkBounds bounds;  // mount points a whole-drive walk passes over
};

// out = a + b + c when that is a path the host accepts (kMaxPath characters).
bool joinFits(char* out, const char* a, const char* b, const char* c = "") {
  size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  if (la + lb + lc > host::kMaxPath) return false;
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb);
  std::memcpy(out + la + lb, c, lc + 1);
  return true;
}

// A path longer than the host accepts is a non-critical error, shown
// shortened.
void reportTooLong(Walk& walk, const char* directory, const char* name) {
  size_t length = strnlen(name, sizeof walk.entry.name - 1);
  std::memmove(walk.entry.name, name, length);  // name may be the entry's own
  walk.entry.name[length] = '\0';
  recordFromEntry(directory, walk.entry, walk.file);
  showPathError(*walk.job, kMsgPathTooLong, walk.file);
}

// An entry whose host name cannot be part of a DOS path is not scanned: it
// is a non-critical error, shown by its host path (cut to the record).
void reportNotDosName(Walk& walk, const char* directory, const char* name) {
  std::string path(host::kMaxPath * 8, '\0');  // room for any host path
  if (host::entryHostPath(directory, name, path.data(), path.size()) == host::kOk) {
    path.resize(std::strlen(path.c_str()));
  } else {
    path = std::string(directory) + '/' + name;
  }
  walk.file = FileRecord{};
  size_t length = std::min(path.size(), sizeof walk.file.path - 1);
  std::memcpy(walk.file.path, path.data(), length);
  walk.file.path[length] = '\0';
  showPathError(*walk.job, kMsgReadDenied, walk.file);
}

// Visits the files of one directory.
WalkResult visitFiles(Walk& walk, const WalkLevel& level) {
  if (!joinFits(walk.spec, level.directory, walk.pattern)) {
    reportTooLong(walk, level.directory, walk.pattern);
    return {};
  }
  host::FindHandle handle = -1;
  uint32_t files = (walk.selection & ~uint32_t{host::kAttrDirectory}) | host::kFindNotDosNames;
  int r = host::findFirst(walk.spec, files, &handle, &walk.entry, &level.found);
  if (isEndOfList(r)) return {};
  if (r != host::kOk) return {WalkEnd::kFileSearchFailed, r};
  WalkResult result;
  while (result.end == WalkEnd::kDone) {
    if ((walk.entry.attributes & host::kAttrNotDosName) != 0) {
      reportNotDosName(walk, level.directory, walk.entry.name);
    } else if (!recordFromEntry(level.directory, walk.entry, walk.file)) {
      showPathError(*walk.job, kMsgPathTooLong, walk.file);
    } else if (walk.visit(walk.file, *walk.job) != 0) {
      result.end = WalkEnd::kStopped;
      break;
    }
    r = host::findNext(handle, &walk.entry);
    if (isEndOfList(r)) break;
    if (r != host::kOk) result = {WalkEnd::kSearchBroken, r};
  }
  host::findClose(handle);
  return result;
}

// visitFiles, but an unreadable directory is reported and passed over
// with everything below it.
WalkResult visitDirectory(Walk& walk, WalkLevel& level) {
  WalkResult r = visitFiles(walk, level);
  if (r.end != WalkEnd::kFileSearchFailed || r.hostError != host::kErrAccessDenied) return r;
  walk.file = FileRecord{};
  std::strcpy(walk.file.path, level.directory);
  showPathError(*walk.job, kMsgReadDenied, walk.file);
  level.unreadable = true;
  return {};
}

WalkLevel* pushLevel(Walk& walk, const char* directory, const host::FoundEntry& found) {
  auto* level = new (std::nothrow) WalkLevel;
  if (level == nullptr) return nullptr;
  std::strcpy(level->directory, directory);  // callers checked the length
  level->found = found;
  level->parent = walk.top;
  walk.top = level;
  return level;
}

void popLevel(Walk& walk) {
  WalkLevel* level = walk.top;
  if (level->subdirectories >= 0) host::findClose(level->subdirectories);
  walk.top = level->parent;
  delete level;
}

// The next subdirectory of the top level into walk.entry (*found), or
// none left; a failed search ends the walk.
WalkResult nextSubdirectory(Walk& walk, bool* found) {
  WalkLevel& level = *walk.top;
  *found = false;
  if (level.unreadable) return {};
  if (level.subdirectories < 0) {
    if (!joinFits(walk.spec, level.directory, "*")) return {};
    uint32_t dirs =
        walk.selection | host::kAttrDirectory | host::kMustHaveDirectory | host::kFindNotDosNames;
    int r = host::findFirst(walk.spec, dirs, &level.subdirectories, &walk.entry, &level.found);
    if (r != host::kOk) level.subdirectories = -1;
    if (isEndOfList(r)) return {};
    if (r != host::kOk) return {WalkEnd::kDirectorySearchFailed, r};
  } else {
    int r = host::findNext(level.subdirectories, &walk.entry);
    if (isEndOfList(r)) return {};
    if (r != host::kOk) return {WalkEnd::kSearchBroken, r};
  }
  *found = true;
  return {};
}

// Walks the subdirectories below the first level, depth first.
WalkResult walkSubdirectories(Walk& walk, WalkLevel* first) {
  char child[kPathBuffer];
  while (walk.top != nullptr) {
    bool found = false;
    WalkResult r = nextSubdirectory(walk, &found);
    if (r.end != WalkEnd::kDone) return r;
    if (!found) {
      if (walk.top == first) return {};
      popLevel(walk);
      continue;
    }
    if (isDotEntry(walk.entry.name)) continue;
    if ((walk.entry.attributes & host::kAttrNotDosName) != 0) {
      reportNotDosName(walk, walk.top->directory, walk.entry.name);
      continue;
    }
    if (!joinFits(child, walk.top->directory, walk.entry.name, "\\")) {
      reportTooLong(walk, walk.top->directory, walk.entry.name);
      continue;
    }
    if (host::walkPassesOver(walk.bounds, walk.entry)) {
      clearLine(*walk.job);
      showMessage(*walk.job, kMsgOtherFileSystem, {child});
      newLine(*walk.job);
      continue;
    }
    if (pushLevel(walk, child, walk.entry.found) == nullptr) return {WalkEnd::kNoMemory, 0};
    r = visitDirectory(walk, *walk.top);
    if (r.end != WalkEnd::kDone) return r;
  }
  return {};
}

// Splits spec into the walk's first directory and its name pattern.
bool splitSpecification(const char* spec, char* directory, char* pattern) {
  size_t length = std::strlen(spec);
  if (length >= kPathBuffer) return false;
  const char* slash = std::strrchr(spec, '\\');
  const char* cut = slash != nullptr ? slash + 1 : nullptr;
  if (cut == nullptr && length >= 2 && spec[1] == ':') cut = spec + 2;
  size_t dirLength = cut != nullptr ? static_cast<size_t>(cut - spec) : 0;
  std::memcpy(directory, spec, dirLength);
  directory[dirLength] = '\0';
  std::strcpy(pattern, spec + dirLength);
  return true;
}

}  // namespace

WalkResult walkFiles(const char* specification, uint32_t selection, VisitRoutine visit,
                     ScanJob& job) {
  // Paths the walk composes name exactly the entries its searches returned,
  // whatever case variants sit beside them.
  host::ExactNames exact;
  std::unique_ptr<Walk> walk(new (std::nothrow) Walk);
  if (!walk) return {WalkEnd::kNoMemory, 0};
  walk->job = &job;
  walk->visit = visit;
  walk->selection = selection;
  char* directory = walk->spec;  // this buffer is free until the first search
  if (!splitSpecification(specification, directory, walk->pattern)) {
    return {WalkEnd::kNoMemory, 0};
  }
  walk->bounds = host::walkBounds(directory[0] != '\0' ? directory : ".");
  WalkLevel* first = pushLevel(*walk, directory, host::FoundEntry{});
  if (first == nullptr) return {WalkEnd::kNoMemory, 0};
  WalkResult result = visitDirectory(*walk, *first);
  if (result.end == WalkEnd::kDone && (selection & host::kAttrDirectory) != 0) {
    result = walkSubdirectories(*walk, first);
  }
  while (walk->top != nullptr) popLevel(*walk);
  return result;
}

}  // namespace sv
