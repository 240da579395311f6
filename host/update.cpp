// Updating a file over a whole run: the lock its writers share, and the
// nameless working copy an update is made in before it replaces the file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "host/internal.h"

namespace host {
namespace detail {
namespace {

constexpr int kLockPollMs = 50;

// Milliseconds on the monotonic clock (the fixed test clock stands still).
int64_t nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes fd's lock, polling until the deadline: kOk, or kErrSharingViolation.
int takeLock(int fd, int64_t deadline) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return kOk;
    if (errno != EWOULDBLOCK && errno != EINTR) return kErrAccessDenied;
    if (nowMs() >= deadline) return kErrSharingViolation;
    usleep(kLockPollMs * 1000);
  }
}

}  // namespace
}  // namespace detail

using namespace detail;

int lockFile(const char* dosPath, int waitMs, FileLock* lock) {
  *lock = -1;
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc == kOk) rc = requireExisting(r);
  if (rc != kOk) return rc;
  if (r.kind != Kind::kFile) return kErrAccessDenied;
  const std::string path = r.host();
  const int64_t deadline = nowMs() + (waitMs > 0 ? waitMs : 0);
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return resultOfErrno(errno);
    struct stat held, named;
    rc = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) ? takeLock(fd, deadline)
                                                         : kErrAccessDenied;
    // The holder may have renamed a new file over the one locked: the lock
    // is then taken again on the file the name holds now.
    if (rc == kOk && lstat(path.c_str(), &named) == 0 && sameFile(held, named)) {
      *lock = fd;
      return kOk;
    }
    close(fd);
    if (rc != kOk) return rc;
    if (nowMs() >= deadline) return kErrSharingViolation;
  }
}

void unlockFile(FileLock lock) {
  if (lock >= 0) close(lock);
}

int createScratchFile(FileHandle* handle) {
  const char* dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] != '/') dir = "/tmp";
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) fd = memfd_create("veltra-scratch", MFD_CLOEXEC);
  if (fd < 0) return resultOfErrno(errno);
  struct stat st;
  int rc = fstat(fd, &st) == 0 ? adoptFile(fd, st, Access::kReadWrite, Share::kDenyNone, handle)
                               : kErrAccessDenied;
  if (rc != kOk) close(fd);
  return rc;
}

}  // namespace host
