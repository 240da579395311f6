// The program's own directory, absolute paths and the data-file paths.
#include <cctype>
#include <cstring>

#include "sv/core/arena.h"
#include "sv/data/data.h"

namespace sv {
namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// Offset of the last separator of path, or -1.
long lastSeparator(const char* path) {
  long last = -1;
  for (long i = 0; path[i] != '\0'; ++i) {
    if (isSeparator(path[i])) last = i;
  }
  return last;
}

// true when directory (a full path, "C:\" or "C:\DIR") exists.
bool directoryExists(const char* directory) {
  size_t length = std::strlen(directory);
  if (length == 0 || (length <= 3 && directory[1] == ':')) {
    return length == 0 || host::driveExists(host::driveOfLetter(directory[0]));
  }
  host::PathInfo info;
  return host::queryPathInfo(directory, &info) == host::kOk &&
         (info.attributes & host::kAttrDirectory) != 0;
}

// The directory a path names before its last component ("C:\A\B" -> "C:\A",
// "C:\B" -> "C:\"), or the whole path when it ends with a separator.
void directoryPart(const char* full, bool wholePath, char* out) {
  std::strcpy(out, full);
  if (wholePath) return;
  long last = lastSeparator(out);
  if (last < 0) return;
  bool atRoot = (last == 2 && out[1] == ':') || last == 0;
  out[atRoot ? last + 1 : last] = '\0';
}

}  // namespace

int locateProgram(ScanJob& job, const char*) {
  // The program directory comes from the system, never from a search of the
  // current directory: a file of the same name there must not redirect the
  // data, message or options files.
  char full[kPathBuffer];
  if (host::programPath(full, sizeof full) != host::kOk) return 1;
  long last = lastSeparator(full);
  if (last < 0) return 1;
  std::memcpy(job.programPath, full, std::strlen(full) + 1);
  std::memcpy(job.programDirectory, full, static_cast<size_t>(last) + 1);
  job.programDirectory[last + 1] = '\0';
  return 0;
}

int makeAbsolute(char* path) {
  if (path[0] == '\\' && path[1] == '\\') return 0;  // network names stay as they are
  bool hasDrive = std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  if (hasDrive && !host::driveExists(host::driveOfLetter(path[0]))) return 1;
  char full[kPathBuffer];
  if (host::fullPath(path, full, sizeof full) != host::kOk) return 1;
  // A path with a directory part resolves through that directory, which must exist.
  const char* rest = hasDrive ? path + 2 : path;
  size_t length = std::strlen(path);
  bool endsWithSeparator = length > 0 && isSeparator(path[length - 1]);
  if (std::strpbrk(rest, "\\/") != nullptr) {
    char directory[kPathBuffer];
    directoryPart(full, endsWithSeparator, directory);
    if (!directoryExists(directory)) return 1;
  }
  size_t fullLength = std::strlen(full);
  if (endsWithSeparator && fullLength > 0 && !isSeparator(full[fullLength - 1])) {
    if (fullLength + 1 >= kPathBuffer) return 1;
    full[fullLength++] = full[0] == '/' ? '/' : '\\';
    full[fullLength] = '\0';
  }
  std::memcpy(path, full, fullLength + 1);
  return 0;
}

void buildDataPath(ScanJob& job, char*& field, const char* name) {
  // Arena memory is never returned, so the previous value is simply dropped.
  size_t directory = std::strlen(job.programDirectory);
  size_t length = std::strlen(name);
  auto* path = static_cast<char*>(arenaAlloc(directory + length + 1, nullptr));
  if (path == nullptr) return;
  std::memcpy(path, job.programDirectory, directory);
  std::memcpy(path + directory, name, length + 1);
  field = path;
}

}  // namespace sv
