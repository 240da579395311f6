// Paths typed on a command line as Linux paths, resolved once as typed.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/internal.h"

namespace host {
namespace {

// stat follows symbolic links, so a link to a directory counts; any stat failure gives false.
bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// directory + "/" + rest into out (no doubled '/' after the root).
bool joinInto(const char* directory, const std::string& rest, char* out, size_t outSize) {
  // With directory "/" and rest "etc", no separator is added, giving "/etc" rather than "//etc".
  std::string joined = directory;
  if (joined != "/") joined += '/';
  joined += rest;
  return detail::copyOut(joined, out, outSize) == kOk;
}

}  // namespace

TypedPath resolveTypedPath(const char* text, char* out, size_t outSize) {
  // Null or empty text is rejected before realpath sees it.
  if (text == nullptr || text[0] == '\0') return TypedPath::kNone;
  char resolved[PATH_MAX];
  if (realpath(text, resolved) != nullptr) {
    return detail::copyOut(resolved, out, outSize) == kOk ? TypedPath::kExisting
                                                          : TypedPath::kNone;
  }
  // The longest leading part that is an existing directory, at least the
  // first component; the rest stays as typed.
  const std::string typed = text;
  // firstEnd is the slash that ends the first component; "foo" or "/foo" has none and gives kNone.
  size_t first = typed.find_first_not_of('/');
  size_t firstEnd = first == std::string::npos ? std::string::npos : typed.find('/', first);
  if (firstEnd == std::string::npos) return TypedPath::kNone;
  // Tries heads from the last slash backwards, so the longest existing directory wins; for
  // "/a/b/c" with only /a present, "/a/b" fails, "/a" succeeds and the tail is "b/c".
  for (size_t cut = typed.find_last_of('/'); cut != std::string::npos && cut >= firstEnd;
       cut = cut == 0 ? std::string::npos : typed.find_last_of('/', cut - 1)) {
    std::string head = typed.substr(0, cut);
    if (realpath(head.c_str(), resolved) == nullptr || !isDirectory(resolved)) continue;
    // Skips repeated slashes after the cut, so "/a//b" keeps the tail "b".
    size_t rest = typed.find_first_not_of('/', cut);
    if (rest == std::string::npos) continue;  // only slashes follow: that directory is missing
    std::string tail = typed.substr(rest);
    if (!joinInto(resolved, tail, out, outSize)) return TypedPath::kNone;
    // A slash left in the tail means an intermediate directory is missing.
    if (tail.find('/') != std::string::npos) return TypedPath::kMissing;
    return tail.find_first_of("*?") != std::string::npos ? TypedPath::kPattern
                                                         : TypedPath::kInDirectory;
  }
  return TypedPath::kNone;
}

bool typedObjectPath(const char* text, char* out, size_t outSize) {
  if (text == nullptr || text[0] == '\0') return false;
  bool absolute = text[0] == '/';
  char cwd[detail::kHostPathMax + 1];
  if (!absolute) {
    // Relative text is taken only when it is not in DOS form and the working directory has no DOS
    // path, that is, when dosPathOf reports kErrPathNotFound.
    bool dos = text[0] == '\\' || (driveOfLetter(text[0]) != 0 && text[1] == ':');
    char onDrive[kMaxPath + 1];
    if (dos || getcwd(cwd, sizeof cwd) == nullptr ||
        dosPathOf(cwd, onDrive, sizeof onDrive) != kErrPathNotFound) {
      return false;
    }
  }
  if (resolveTypedPath(text, out, outSize) != TypedPath::kNone) return true;
  // When nothing resolves, relative text is appended to the working directory as typed; for
  // example "/home/u" and "x" give "/home/u/x".
  return !absolute && joinInto(cwd, text, out, outSize);
}

bool typedFileArgument(const char* text, char* out, size_t outSize) {
  char resolved[detail::kHostPathMax + 1];
  if (resolveTypedPath(text, resolved, sizeof resolved) == TypedPath::kNone) return false;
  // The DOS form is preferred, and the host path is used when the resolved path has none.
  if (dosPathOf(resolved, out, outSize) == kOk) return true;
  return detail::copyOut(resolved, out, outSize) == kOk;
}

}  // namespace host
