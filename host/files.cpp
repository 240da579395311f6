// Files: open, read, write, seek, size, close; delete, move, make directory.
//
// Share modes are kept among this process's own handles (a second open that
// the first one's share mode denies is a sharing violation); other processes
// are not held back by them.  Read-only files refuse write access and
// deletion as under DOS, also to the superuser.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "host/internal.h"

namespace host {
namespace detail {
namespace {

struct OpenFile {
  bool used = false;
  int fd = -1;
  Access access = Access::kRead;
  Share share = Share::kDenyNone;
  dev_t dev = 0;
  ino_t ino = 0;
  // Reads and writes go through pread and pwrite at this position, so a
  // seek costs no system call.
  uint64_t position = 0;
  uint64_t sizeAtOpen = 0;  // the file's size when it was opened
};

struct FileTable {
  std::mutex mutex;
  OpenFile slots[kMaxOpenFiles];
  int top = 0;  // one past the highest slot in use: the scans stop there
};

FileTable& fileTable() {
  // Never destroyed: a break handler may end the process while another
  // thread still calls the layer.
  static FileTable& table = *new FileTable;
  return table;
}

bool reads(Access a) {
  return a != Access::kWrite;
}
bool writes(Access a) {
  return a != Access::kRead;
}
bool deniesWrite(Share s) {
  return s != Share::kDenyNone;
}
bool deniesRead(Share s) {
  return s == Share::kDenyReadWrite;
}

bool conflicts(const OpenFile& open, Access access, Share share) {
  return (writes(access) && deniesWrite(open.share)) || (reads(access) && deniesRead(open.share)) ||
         (writes(open.access) && deniesWrite(share)) || (reads(open.access) && deniesRead(share));
}

// Records fd in the table unless an open handle's share mode forbids it.
int addHandle(int fd, const struct stat& st, Access access, Share share, FileHandle* handle) {
  FileTable& table = fileTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  int free = -1;
  for (int i = 0; i < table.top; ++i) {
    const OpenFile& open = table.slots[i];
    if (!open.used) {
      if (free < 0) free = i;
    } else if (open.dev == st.st_dev && open.ino == st.st_ino && conflicts(open, access, share)) {
      return kErrSharingViolation;
    }
  }
  if (free < 0 && table.top < kMaxOpenFiles) free = table.top;
  if (free < 0) return kErrTooManyOpenFiles;
  table.slots[free] = {true, fd, access, share, st.st_dev, st.st_ino, 0,
                       static_cast<uint64_t>(st.st_size)};
  if (free == table.top) ++table.top;
  *handle = free + 1;
  return kOk;
}

// The descriptor of an open handle, or -1.
int fdOf(FileHandle handle, Access* access = nullptr, uint64_t* position = nullptr,
         uint64_t* sizeAtOpen = nullptr) {
  FileTable& table = fileTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (handle < 1 || handle > kMaxOpenFiles || !table.slots[handle - 1].used) return -1;
  const OpenFile& open = table.slots[handle - 1];
  if (access != nullptr) *access = open.access;
  if (position != nullptr) *position = open.position;
  if (sizeAtOpen != nullptr) *sizeAtOpen = open.sizeAtOpen;
  return open.fd;
}

// Moves the handle's position (unless the handle was closed meanwhile).
void setPosition(FileHandle handle, int fd, uint64_t position) {
  FileTable& table = fileTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  OpenFile& open = table.slots[handle - 1];
  if (open.used && open.fd == fd) open.position = position;
}

int openFlags(Access access, bool truncate) {
  if (truncate || access == Access::kReadWrite) return O_RDWR;
  return access == Access::kWrite ? O_WRONLY : O_RDONLY;
}

// Opens the resolved path without following a link or blocking on a FIFO;
// only a regular file is kept.  O_NONBLOCK stays: it means nothing for
// regular files (ioLoop clears it should a file system ever say EAGAIN).
int openRegular(const Resolved& r, int flags, bool* created, int* fdOut, struct stat* st) {
  std::string path = r.host();
  int base = flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  *created = false;
  if ((flags & O_CREAT) != 0) {
    fd = open(path.c_str(), base | O_EXCL, 0666);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST && (flags & O_EXCL) == 0) {
      fd = open(path.c_str(), base & ~O_CREAT);
    }
  } else {
    fd = openNoAccessTime(path.c_str(), base);
  }
  if (fd < 0) return errno == EEXIST ? kErrFileExists : resultOfErrno(errno);
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return kErrAccessDenied;
  }
  *fdOut = fd;
  return kOk;
}

// What openFile must do with the path: create it, open it, or fail.
int planOpen(const Resolved& r, Access access, Create create, int* flags) {
  if (r.exists == Exists::kParentMissing) return kErrPathNotFound;
  bool present = r.exists == Exists::kYes;
  if (present && r.kind == Kind::kDirectory) return kErrAccessDenied;
  bool truncate = create == Create::kCreateOrTruncate;
  *flags = openFlags(access, truncate && present);
  if (!present) {
    if (create == Create::kOpenExisting) return kErrFileNotFound;
    *flags = openFlags(access, false) | O_CREAT | (create == Create::kCreateNew ? O_EXCL : 0);
  } else if (create == Create::kCreateNew) {
    return kErrFileExists;
  }
  bool writing = writes(access) || (*flags & O_CREAT) != 0 || (truncate && present);
  return writing && r.readOnly ? kErrWriteProtect : kOk;
}

bool clearNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Reads or writes size bytes at offset (a read stops at the end of file).
// A short read that ends at or past sizeAtOpen has met the end of the file
// as it was opened: asking again would only return nothing.
int ioLoop(int fd, uint64_t offset, char* data, size_t size, size_t* done, bool write,
           uint64_t sizeAtOpen) {
  size_t total = 0;
  while (total < size) {
    off_t at = static_cast<off_t>(offset + total);
    ssize_t n = write ? pwrite(fd, data + total, size - total, at)
                      : pread(fd, data + total, size - total, at);
    if (n < 0 && (errno == EINTR || (errno == EAGAIN && clearNonBlocking(fd)))) continue;
    if (n < 0) {
      if (done != nullptr) *done = total;
      return write ? (errno == ENOSPC ? kErrWriteFault : resultOfErrno(errno)) : kErrReadFault;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (!write && total < size && offset + total >= sizeAtOpen) break;
  }
  if (done != nullptr) *done = total;
  return kOk;
}

// An existing object that this layer may change: kOk or why not.
int changeable(const Resolved& r) {
  if (r.readOnly) return kErrWriteProtect;
  return requireExisting(r);
}

// Renames without ever replacing an existing target.
int renameNoReplace(const std::string& source, const std::string& target) {
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return kOk;
  }
  if (errno != EINVAL && errno != ENOSYS) return resultOfErrno(errno);
  // A file system without the no-replace form: check first.
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) return kErrAccessDenied;
  return rename(source.c_str(), target.c_str()) == 0 ? kOk : resultOfErrno(errno);
}

// Reads (or writes) at the handle's position, or at offset when one is
// given, and leaves the position past the bytes transferred.
int transfer(FileHandle handle, char* data, size_t size, size_t* done, bool write,
             const uint64_t* offset = nullptr) {
  size_t count = 0;
  if (done == nullptr) done = &count;
  *done = 0;
  Access access;
  uint64_t position = 0;
  uint64_t sizeAtOpen = 0;
  int fd = fdOf(handle, &access, &position, &sizeAtOpen);
  if (fd < 0) return kErrInvalidHandle;
  if (write ? !writes(access) : !reads(access)) return kErrAccessDenied;
  if (offset != nullptr) position = *offset;
  int rc = ioLoop(fd, position, data, size, done, write, sizeAtOpen);
  if (*done > 0 || offset != nullptr) setPosition(handle, fd, position + *done);
  return rc;
}

}  // namespace

bool fileIsOpen(dev_t dev, ino_t ino) {
  FileTable& table = fileTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (int i = 0; i < table.top; ++i) {
    const OpenFile& open = table.slots[i];
    if (open.used && open.dev == dev && open.ino == ino) return true;
  }
  return false;
}

int adoptFile(int fd, const struct stat& st, Access access, Share share, FileHandle* handle) {
  return addHandle(fd, st, access, share, handle);
}

}  // namespace detail

using namespace detail;

namespace {

int openWith(const FoundEntry* found, const char* dosPath, Access access, Share share,
             Create create, FileHandle* handle, bool* created) {
  if (handle == nullptr) return kErrInvalidParameter;
  Resolved r;
  bool isNew = false;
  struct stat st;
  // The scanners' common case, an existing file read under its host name,
  // is opened without the listing lookup; everything else takes it.
  int fd = access == Access::kRead && create == Create::kOpenExisting
               ? openExactPath(dosPath, O_RDONLY, &st, found)
               : -1;
  int rc = kOk;
  if (fd < 0) {
    rc = resolvePath(dosPath, &r);
    int flags = 0;
    if (rc == kOk) rc = planOpen(r, access, create, &flags);
    if (rc == kOk) rc = openRegular(r, flags, &isNew, &fd, &st);
    if (rc != kOk) return rc;
  }
  if (isNew) forgetListings();
  bool truncating = create == Create::kCreateOrTruncate;
  if (!isNew && (writes(access) || truncating) && (st.st_mode & S_IWUSR) == 0) {
    rc = kErrAccessDenied;  // read-only
  }
  if (rc == kOk) rc = addHandle(fd, st, access, share, handle);
  if (rc == kOk && !isNew && create == Create::kCreateOrTruncate && ftruncate(fd, 0) != 0) {
    closeFile(*handle);
    return resultOfErrno(errno);
  }
  if (rc != kOk) {
    close(fd);
    if (isNew) unlink(r.host().c_str());
    return rc;
  }
  if (created != nullptr) *created = isNew;
  return kOk;
}

}  // namespace

int openFile(const char* dosPath, Access access, Share share, Create create, FileHandle* handle,
             bool* created) {
  return openWith(nullptr, dosPath, access, share, create, handle, created);
}

int openFoundFile(const FoundEntry& found, const char* dosPath, Share share, FileHandle* handle) {
  return openWith(&found, dosPath, Access::kRead, share, Create::kOpenExisting, handle, nullptr);
}

int readFile(FileHandle handle, void* buffer, size_t size, size_t* got) {
  return transfer(handle, static_cast<char*>(buffer), size, got, false);
}

int readFileAt(FileHandle handle, uint64_t offset, void* buffer, size_t size, size_t* got) {
  return transfer(handle, static_cast<char*>(buffer), size, got, false, &offset);
}

int writeFile(FileHandle handle, const void* buffer, size_t size, size_t* written) {
  return transfer(handle, static_cast<char*>(const_cast<void*>(buffer)), size, written, true);
}

int seekFile(FileHandle handle, int64_t offset, Seek from, uint64_t* position) {
  uint64_t current = 0;
  int fd = fdOf(handle, nullptr, &current);
  if (fd < 0) return kErrInvalidHandle;
  int64_t base = static_cast<int64_t>(current);
  if (from == Seek::kBegin) base = 0;
  struct stat st;
  if (from == Seek::kEnd) {
    // The size now: the file may have grown since it was opened.
    if (fstat(fd, &st) != 0) return kErrSeek;
    base = st.st_size;
  }
  int64_t at = 0;
  if (__builtin_add_overflow(base, offset, &at) || at < 0) return kErrSeek;
  setPosition(handle, fd, static_cast<uint64_t>(at));
  if (position != nullptr) *position = static_cast<uint64_t>(at);
  return kOk;
}

int fileSizeAtOpen(FileHandle handle, uint64_t* size) {
  uint64_t atOpen = 0;
  if (fdOf(handle, nullptr, nullptr, &atOpen) < 0) return kErrInvalidHandle;
  if (size != nullptr) *size = atOpen;
  return kOk;
}

int fileSize(FileHandle handle, uint64_t* size) {
  int fd = fdOf(handle);
  if (fd < 0) return kErrInvalidHandle;
  struct stat st;
  if (fstat(fd, &st) != 0) return kErrAccessDenied;
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return kOk;
}

int findData(FileHandle handle, uint64_t from, uint64_t* start, uint64_t* end) {
  int fd = fdOf(handle);
  if (fd < 0) return kErrInvalidHandle;
  struct stat st;
  if (fstat(fd, &st) != 0) return kErrAccessDenied;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  *start = *end = size;
  if (from >= size) return kOk;
  // lseek only asks here: reads and writes go to the handle's own positions.
  const off_t data = lseek(fd, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) {
    // No data after from (ENXIO), or no hole information: all data.
    if (errno != ENXIO) *start = from;
    return kOk;
  }
  const off_t hole = lseek(fd, data, SEEK_HOLE);
  *start = static_cast<uint64_t>(data);
  if (hole > data) *end = std::min(static_cast<uint64_t>(hole), size);
  return kOk;
}

int setFileSize(FileHandle handle, uint64_t size) {
  Access access = Access::kRead;
  int fd = fdOf(handle, &access);
  if (fd < 0) return kErrInvalidHandle;
  if (!writes(access)) return kErrAccessDenied;
  if (size > static_cast<uint64_t>(INT64_MAX)) return kErrInvalidParameter;
  return ftruncate(fd, static_cast<off_t>(size)) == 0 ? kOk : resultOfErrno(errno);
}

int closeFile(FileHandle handle) {
  FileTable& table = fileTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (handle < 1 || handle > kMaxOpenFiles || !table.slots[handle - 1].used) {
    return kErrInvalidHandle;
  }
  OpenFile& open = table.slots[handle - 1];
  int rc = close(open.fd) == 0 ? kOk : kErrWriteFault;
  open = OpenFile();
  while (table.top > 0 && !table.slots[table.top - 1].used) --table.top;
  return rc;
}

// A text stream for a report: opened like any file (never a link, device
// or FIFO; never on a write-protected drive), then handed over as a FILE*.
FILE* openStream(const char* dosPath, bool append, int* result) {
  FileHandle handle = 0;
  int rc = openFile(dosPath, Access::kWrite, Share::kDenyWrite,
                    append ? Create::kOpenOrCreate : Create::kCreateOrTruncate, &handle);
  FILE* stream = nullptr;
  if (rc == kOk) {
    int copy = dup(fdOf(handle));
    closeFile(handle);
    if (copy >= 0 && append) lseek(copy, 0, SEEK_END);
    stream = copy >= 0 ? fdopen(copy, append ? "a" : "w") : nullptr;
    if (stream == nullptr) {
      if (copy >= 0) close(copy);
      rc = kErrAccessDenied;
    }
  }
  if (result != nullptr) *result = rc;
  return stream;
}

int deleteFile(const char* dosPath) {
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc == kOk) rc = changeable(r);
  if (rc != kOk) return rc;
  if (r.kind != Kind::kFile) return kErrAccessDenied;
  std::string path = r.host();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return resultOfErrno(errno);
  if ((st.st_mode & S_IWUSR) == 0) return kErrAccessDenied;  // read-only
  if (fileIsOpen(st.st_dev, st.st_ino)) return kErrSharingViolation;
  rc = unlink(path.c_str()) == 0 ? kOk : resultOfErrno(errno);
  forgetListings();
  return rc;
}

int moveFile(const char* fromDosPath, const char* toDosPath) {
  Resolved from, to;
  int rc = resolvePath(fromDosPath, &from);
  if (rc == kOk) rc = changeable(from);
  if (rc == kOk) rc = resolvePath(toDosPath, &to);
  if (rc != kOk) return rc;
  if (from.drive != to.drive) return kErrNotSameDevice;
  if (to.readOnly) return kErrWriteProtect;
  if (to.exists == Exists::kParentMissing) return kErrPathNotFound;
  std::string source = from.host(), target = to.host();
  if (to.exists == Exists::kYes) {
    // Only a change of case of the same name may meet an existing target.
    if (target != source || fromDosPath == nullptr) return kErrAccessDenied;
    ParsedPath typed;
    if (parsePath(toDosPath, &typed) != kOk || typed.components.empty()) return kErrAccessDenied;
    target = to.hostParent() + (to.hostParent() == "/" ? "" : "/") + typed.components.back();
    if (target == source) return kOk;
  }
  struct stat st;
  if (lstat(source.c_str(), &st) == 0 && fileIsOpen(st.st_dev, st.st_ino)) {
    return kErrSharingViolation;
  }
  rc = renameNoReplace(source, target);
  forgetListings();
  return rc;
}

int makeDirectory(const char* dosPath) {
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc != kOk) return rc;
  if (r.readOnly) return kErrWriteProtect;
  if (r.exists == Exists::kParentMissing) return kErrPathNotFound;
  if (r.exists == Exists::kYes) return kErrAccessDenied;
  rc = mkdir(r.host().c_str(), 0777) == 0 ? kOk : resultOfErrno(errno, kErrPathNotFound);
  forgetListings();
  return rc;
}

}  // namespace host
