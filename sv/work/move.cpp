// /MOVE: an infected file is copied below the move directory, keeping its
// path (the drive's colon becomes "_"), and the original is deleted once
// the copy is complete; an original that cannot be deleted takes the copy
// back, so the file is never left in both places.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "sv/work/work.h"

namespace sv {
namespace {

constexpr int kMaxKeptCopies = 999;  // F.EXE, F.EXE.1 ... F.EXE.999

// A path the move may place below the directory: "X:\" and then names that
// are neither "." nor ".." nor hold a colon, so the target cannot leave the
// move directory.
bool isPlainPath(const char* path) {
  if (!std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\') {
    return false;
  }
  const char* part = path + 3;
  while (*part != '\0') {
    const char* end = std::strchr(part, '\\');
    size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
    if (length == 0 || (length == 1 && part[0] == '.') ||
        (length == 2 && part[0] == '.' && part[1] == '.') ||
        std::memchr(part, ':', length) != nullptr || std::memchr(part, '/', length) != nullptr) {
      return false;
    }
    part += length + (end != nullptr ? 1 : 0);
  }
  return true;
}

// Creates every directory level of target after the root ("X:\" or "/" of
// a Linux path), the move directory too should it have gone; existing
// levels stay.
void makeLevels(char* target) {
  char separator = target[0] == '/' ? '/' : '\\';
  for (char* p = target + (separator == '/' ? 1 : 3); (p = std::strchr(p, separator)) != nullptr;
       ++p) {
    *p = '\0';
    host::makeDirectory(target);
    *p = separator;
  }
}

// Creates the target file; an existing file there is kept and the copy gets
// the first free name with a numeric suffix.
int createTarget(char* target, size_t targetSize, host::FileHandle* handle) {
  size_t base = std::strlen(target);
  for (int n = 0; n <= kMaxKeptCopies; ++n) {
    if (n > 0 && std::snprintf(target + base, targetSize - base, ".%d", n) >=
                     static_cast<int>(targetSize - base)) {
      break;
    }
    int r = host::openFile(target, host::Access::kWrite, host::Share::kDenyReadWrite,
                           host::Create::kCreateNew, handle);
    if (r != host::kErrFileExists) return r;
  }
  target[base] = '\0';
  return host::kErrFileExists;
}

// Copies source to the open target through the work buffer: 0 or a host error.
int copyContents(ScanJob& job, const char* source, host::FileHandle target) {
  host::FileHandle in = -1;
  int r = host::openFile(source, host::Access::kRead, host::Share::kDenyWrite,
                         host::Create::kOpenExisting, &in);
  if (r != host::kOk) return r;
  for (;;) {
    size_t got = 0, written = 0;
    r = host::readFile(in, job.workBuffer, job.workBufferSize, &got);
    if (r != host::kOk || got == 0) break;
    r = host::writeFile(target, job.workBuffer, got, &written);
    if (r == host::kOk && written != got) r = host::kErrWriteFault;
    if (r != host::kOk) break;
  }
  host::closeFile(in);
  return r;
}

// The copy takes the source's attributes (read-only, hidden, system,
// archive), then its mode bits and full-precision times.
void giveAttributes(const char* target, const FileRecord& file) {
  host::PathInfo info;  // zero stamps: left as they are
  info.attributes = file.attributes & (host::kAttrReadOnly | host::kAttrHidden |
                                       host::kAttrSystem | host::kAttrArchive);
  host::setPathInfo(target, info);
  if (file.exact.known) host::copyExactStamps(target, file.exact);
}

}  // namespace

int moveInfected(ScanJob& job, FileRecord& file, const char* directory) {
  const char* path = file.path;
  if (directory == nullptr || !isPlainPath(path)) return 1;
  size_t dirLength = std::strlen(directory);
  char separator = directory[0] == '/' ? '/' : '\\';  // a Linux path outside every drive
  bool slash = dirLength > 0 && directory[dirLength - 1] == separator;
  // directory + path, with one separator between them
  const size_t targetSize = kPathBuffer;
  std::unique_ptr<char[]> target(new (std::nothrow) char[targetSize]);
  if (!target) return 2;
  const char between[2] = {separator, '\0'};
  int n = std::snprintf(target.get(), targetSize, "%s%s%s", directory, slash ? "" : between, path);
  if (n < 0 || static_cast<size_t>(n) + 8 >= targetSize) return 2;  // room for a suffix
  // The drive's colon: the first colon after the directory part.
  size_t keep = dirLength + (slash ? 0 : 1);
  char* colon = std::strchr(target.get() + keep, ':');
  if (colon == nullptr) return 1;
  *colon = '_';
  for (char* p = colon; separator == '/' && (p = std::strchr(p, '\\')) != nullptr; ++p) *p = '/';
  makeLevels(target.get());
  host::FileHandle out = -1;
  if (createTarget(target.get(), targetSize, &out) != host::kOk) return 2;
  int r = copyContents(job, path, out);
  if (host::closeFile(out) != host::kOk && r == host::kOk) r = host::kErrWriteFault;
  if (r != host::kOk) {
    host::deleteFile(target.get());  // an incomplete copy is not kept
    return 2;
  }
  // A read-only source is deleted as /DEL deletes one: its attributes
  // cleared first, and put back should it stay.
  clearAttributes(job, file);
  if (host::deleteFile(path) != host::kOk) {
    host::deleteFile(target.get());  // never in both places
    restoreStamps(job, file);
    return 3;
  }
  giveAttributes(target.get(), file);
  return 0;
}

}  // namespace sv
