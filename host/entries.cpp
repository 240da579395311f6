// Reading a directory's entries straight from the kernel (getdents64), with
// every record checked against the bytes the kernel returned.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "host/internal.h"

namespace host::detail {
namespace {

// Entries read per call; a directory of a few hundred names takes one call.
constexpr size_t kEntryBufferSize = 32768;
constexpr size_t kNameOffset = offsetof(struct dirent64, d_name);

}  // namespace

bool forEachEntry(int dirFd, const std::function<void(const char*, unsigned char)>& visit) {
  // On the heap: the walk runs on a worker thread with a small stack, and
  // a listing may start another inside visit.  new aligns for dirent64.
  std::unique_ptr<char[]> storage(new char[kEntryBufferSize]);
  char* buffer = storage.get();
  for (;;) {
    ssize_t n = getdents64(dirFd, buffer, kEntryBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    size_t end = static_cast<size_t>(n);
    for (size_t at = 0; at < end;) {
      unsigned short length = 0;
      if (end - at <= kNameOffset) return false;
      memcpy(&length, buffer + at + offsetof(struct dirent64, d_reclen), sizeof length);
      if (length <= kNameOffset || length > end - at) return false;
      const char* name = buffer + at + kNameOffset;
      if (memchr(name, '\0', length - kNameOffset) == nullptr) return false;
      visit(name, static_cast<unsigned char>(buffer[at + offsetof(struct dirent64, d_type)]));
      at += length;
    }
  }
}

}  // namespace host::detail
