// Rewriting a file the user owns so that a failure at any moment leaves the
// original or the finished file, never a mix.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "host/internal.h"

namespace host {
namespace detail {
namespace {

constexpr size_t kChunk = 16384;
constexpr char kDosAttribName[] = "user.DOSATTRIB";

bool writeAll(int fd, const uint8_t* data, size_t length, uint64_t at) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = pwrite(fd, data + done, length - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes length bytes of the new contents into fd from offset 0.
int produce(int fd, uint64_t length, ContentSource source, void* context) {
  static thread_local uint8_t chunk[kChunk];
  for (uint64_t at = 0; at < length;) {
    size_t n = length - at < kChunk ? static_cast<size_t>(length - at) : kChunk;
    int rc = source(context, at, chunk, n);
    if (rc != kOk) return rc;
    if (!writeAll(fd, chunk, n, at)) return kErrWriteFault;
    at += n;
  }
  return ftruncate(fd, static_cast<off_t>(length)) == 0 ? kOk : kErrWriteFault;
}

// Copies the whole of one descriptor into another (contents only).
int copyContents(int from, int to) {
  static thread_local uint8_t chunk[kChunk];
  uint64_t at = 0;
  for (;;) {
    ssize_t n = pread(from, chunk, kChunk, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kErrReadFault;
    if (n == 0) break;
    if (!writeAll(to, chunk, static_cast<size_t>(n), at)) return kErrWriteFault;
    at += static_cast<uint64_t>(n);
  }
  return ftruncate(to, static_cast<off_t>(at)) == 0 && fsync(to) == 0 ? kOk : kErrWriteFault;
}

// Owner, mode bits, user.DOSATTRIB and full-precision times of the
// original onto the new file.  When the owner cannot be given (a user
// changing a file of someone else's) the rewrite is refused: a repaired
// file never changes hands.
int takeOver(int fd, int original, const struct stat& st) {
  struct stat own;
  if (fstat(fd, &own) != 0) return resultOfErrno(errno);
  if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) &&
      fchown(fd, st.st_uid, st.st_gid) != 0) {
    return kErrAccessDenied;
  }
  if (fchmod(fd, st.st_mode & 07777) != 0) return resultOfErrno(errno);
  char text[32];
  ssize_t n = fgetxattr(original, kDosAttribName, text, sizeof text);
  if (n > 0 && fsetxattr(fd, kDosAttribName, text, static_cast<size_t>(n), 0) != 0) {
    return resultOfErrno(errno);
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  return futimens(fd, times) == 0 ? kOk : resultOfErrno(errno);
}

// A file with several links: rewritten in place, from a kept copy that is
// put back when the rewrite fails.
int rewriteInPlace(const std::string& path, int original, uint64_t length, ContentSource source,
                   void* context) {
  std::string keptName = path + ".XXXXXX";
  int kept = mkostemp(keptName.data(), O_CLOEXEC);
  if (kept < 0) return resultOfErrno(errno);
  int rc = copyContents(original, kept);
  int target = rc == kOk ? open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (rc == kOk && target < 0) rc = resultOfErrno(errno);
  if (rc == kOk) {
    rc = produce(target, length, source, context);
    if (rc == kOk && fsync(target) != 0) rc = kErrWriteFault;
    if (rc != kOk) copyContents(kept, target);
  }
  if (target >= 0) close(target);
  close(kept);
  unlink(keptName.c_str());
  return rc;
}

int rewriteByRename(const std::string& path, const std::string& parent, int original,
                    const struct stat& st, uint64_t length, ContentSource source, void* context) {
  std::string tempName = parent + "/.veltra-rewrite.XXXXXX";
  int fd = mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) return resultOfErrno(errno);
  int rc = produce(fd, length, source, context);
  if (rc == kOk) rc = takeOver(fd, original, st);
  if (rc == kOk && fsync(fd) != 0) rc = kErrWriteFault;
  if (close(fd) != 0 && rc == kOk) rc = kErrWriteFault;
  if (rc == kOk && rename(tempName.c_str(), path.c_str()) != 0) rc = resultOfErrno(errno);
  if (rc != kOk) unlink(tempName.c_str());
  return rc;
}

}  // namespace
}  // namespace detail

using namespace detail;

int replaceFileContents(const char* dosPath, uint64_t length, ContentSource source,
                        void* context) {
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc != kOk) return rc;
  if (r.exists != Exists::kYes || r.kind != Kind::kFile) return kErrFileNotFound;
  if (r.readOnly) return kErrWriteProtect;
  std::string path = r.host();
  int original = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (original < 0) return resultOfErrno(errno);
  struct stat st;
  if (fstat(original, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(original);
    return kErrAccessDenied;
  }
  rc = st.st_nlink > 1
           ? rewriteInPlace(path, original, length, source, context)
           : rewriteByRename(path, r.hostParent(), original, st, length, source, context);
  close(original);
  forgetListings();
  return rc;
}

}  // namespace host
