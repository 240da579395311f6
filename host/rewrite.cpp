// Rewriting a file the user owns so that a failure at any moment leaves the
// original or the finished file, never a mix.  The file written beside the
// original carries a marker from the start, so one that a killed process
// left behind is found by the next search of the directory and finished or
// undone there (host/README.md).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/internal.h"

namespace host {
namespace detail {
namespace {

constexpr size_t kChunk = 16384;

// What a marked file is; its marker records it (host/README.md).
enum class RewriteState : uint8_t {
  kNewFile = 1,    // new contents not yet renamed over the file
  kCopying = 2,    // a kept copy being written; the file is untouched
  kCopied = 3,     // a complete kept copy; the file may be half rewritten
  kRewritten = 4,  // the file is rewritten; the copy is no longer needed
};

// Test hook: VELTRA_TEST_KILL_AT=STEP ends the process with SIGKILL when a
// rewrite reaches STEP (host/README.md); without it nothing happens.
void rewriteStep(const char* step) {
  const char* wanted = getenv("VELTRA_TEST_KILL_AT");
  if (wanted != nullptr && std::strcmp(wanted, step) == 0) raise(SIGKILL);
}

// ------------------------------------------------------------- the marker
// At the very end of a marked file, after its contents (dataLength bytes):
// the name of the file it belongs to, then kMarkFixed bytes, little-endian:
//   0 data length (8)     8 inode (8)          16 access seconds (8)
//  24 access ns (4)      28 write seconds (8)  36 write ns (4)
//  40 name length (2)    42 state (1)          43 version (1)
//  44 check (8): FNV-1a of the name and bytes 0-43    52 magic (8)
constexpr size_t kMarkFixed = 60;
constexpr size_t kMarkCheckAt = 44;
constexpr size_t kMarkMagicAt = 52;
constexpr uint8_t kMarkVersion = 1;
constexpr uint8_t kMarkMagic[8] = {'V', 'e', 'l', 't', 'r', 'a', 'R', 'w'};
constexpr size_t kMaxMarkName = 255;

void putLe64(uint8_t* p, uint64_t v) {
  putLe32(p, static_cast<uint32_t>(v));
  putLe32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t le64(const uint8_t* p) {
  return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

uint64_t fnv1a(uint64_t hash, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
  return hash;
}

uint64_t markCheck(const std::string& name, const uint8_t* fixed) {
  uint64_t hash = fnv1a(0xCBF29CE484222325ull, reinterpret_cast<const uint8_t*>(name.data()),
                        name.size());
  return fnv1a(hash, fixed, kMarkCheckAt);
}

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

bool readAll(int fd, uint8_t* data, size_t length, uint64_t at) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, data + done, length - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Times a put-back file gets, as the original had them.
struct Times {
  timespec access{}, write{};
};

struct Mark {
  std::string target;  // the name of the file it belongs to, in the same directory
  uint64_t dataLength = 0;
  uint64_t inode = 0;
  Times times;
  RewriteState state = RewriteState::kNewFile;
};

bool writeMark(int fd, const Mark& mark) {
  uint8_t fixed[kMarkFixed] = {};
  putLe64(fixed, mark.dataLength);
  putLe64(fixed + 8, mark.inode);
  putLe64(fixed + 16, static_cast<uint64_t>(mark.times.access.tv_sec));
  putLe32(fixed + 24, static_cast<uint32_t>(mark.times.access.tv_nsec));
  putLe64(fixed + 28, static_cast<uint64_t>(mark.times.write.tv_sec));
  putLe32(fixed + 36, static_cast<uint32_t>(mark.times.write.tv_nsec));
  putLe16(fixed + 40, static_cast<uint16_t>(mark.target.size()));
  fixed[42] = static_cast<uint8_t>(mark.state);
  fixed[43] = kMarkVersion;
  putLe64(fixed + kMarkCheckAt, markCheck(mark.target, fixed));
  std::memcpy(fixed + kMarkMagicAt, kMarkMagic, sizeof kMarkMagic);
  std::vector<uint8_t> bytes(mark.target.begin(), mark.target.end());
  bytes.insert(bytes.end(), fixed, fixed + kMarkFixed);
  return writeAll(fd, bytes.data(), bytes.size(), mark.dataLength);
}

// A name the marker may give: one entry of the same directory.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The marker at the end of fd (size bytes); false when there is none.
bool readMark(int fd, uint64_t size, Mark* mark) {
  uint8_t fixed[kMarkFixed];
  if (size < kMarkFixed || !readAll(fd, fixed, kMarkFixed, size - kMarkFixed) ||
      std::memcmp(fixed + kMarkMagicAt, kMarkMagic, sizeof kMarkMagic) != 0 ||
      fixed[43] != kMarkVersion || fixed[42] < 1 || fixed[42] > 4) {
    return false;
  }
  size_t nameLength = le16(fixed + 40);
  uint64_t dataLength = le64(fixed);
  if (nameLength > kMaxMarkName || size - kMarkFixed < nameLength ||
      dataLength != size - kMarkFixed - nameLength) {
    return false;
  }
  std::string name(nameLength, '\0');
  if (!readAll(fd, reinterpret_cast<uint8_t*>(name.data()), nameLength, dataLength) ||
      !plainName(name) || le64(fixed + kMarkCheckAt) != markCheck(name, fixed)) {
    return false;
  }
  mark->target = std::move(name);
  mark->dataLength = dataLength;
  mark->inode = le64(fixed + 8);
  mark->times.access = {static_cast<time_t>(le64(fixed + 16)), static_cast<long>(le32(fixed + 24))};
  mark->times.write = {static_cast<time_t>(le64(fixed + 28)), static_cast<long>(le32(fixed + 36))};
  mark->state = static_cast<RewriteState>(fixed[42]);
  return true;
}

// The marker with a new state, on disk before anything that relies on it.
bool advanceMark(int fd, Mark* mark, RewriteState state) {
  mark->state = state;
  return fsync(fd) == 0 && writeMark(fd, *mark) && fsync(fd) == 0;
}

// ------------------------------------------------------------ the writing
// Writes length bytes of the new contents into fd from offset 0.
int produce(int fd, uint64_t length, ContentSource source, void* context) {
  static thread_local uint8_t chunk[kChunk];
  for (uint64_t at = 0; at < length;) {
    size_t n = length - at < kChunk ? static_cast<size_t>(length - at) : kChunk;
    int rc = source(context, at, chunk, n);
    if (rc != kOk) return rc;
    if (!writeAll(fd, chunk, n, at)) return kErrWriteFault;
    at += n;
    if (at < length) rewriteStep("partial");
  }
  return kOk;
}

// Copies the first length bytes of one descriptor into another.
int copyContents(int from, int to, uint64_t length) {
  static thread_local uint8_t chunk[kChunk];
  for (uint64_t at = 0; at < length;) {
    size_t n = length - at < kChunk ? static_cast<size_t>(length - at) : kChunk;
    if (!readAll(from, chunk, n, at)) return kErrReadFault;
    if (!writeAll(to, chunk, n, at)) return kErrWriteFault;
    at += n;
  }
  return kOk;
}

// Puts a kept copy's contents and the original's times back into the file.
int putBack(int kept, int target, const Mark& mark) {
  int rc = copyContents(kept, target, mark.dataLength);
  if (rc == kOk && ftruncate(target, static_cast<off_t>(mark.dataLength)) != 0) rc = kErrWriteFault;
  timespec times[2] = {mark.times.access, mark.times.write};
  if (rc == kOk && futimens(target, times) != 0) rc = resultOfErrno(errno);
  if (rc == kOk && fsync(target) != 0) rc = kErrWriteFault;
  return rc;
}

// The original's owner and group for a file made beside it.  When they
// cannot be given (a user changing a file of someone else's) the rewrite is
// refused: a repaired file never changes hands.
int giveOwner(int fd, const struct stat& st) {
  struct stat own;
  if (fstat(fd, &own) != 0) return resultOfErrno(errno);
  if ((own.st_uid != st.st_uid || own.st_gid != st.st_gid) &&
      fchown(fd, st.st_uid, st.st_gid) != 0) {
    return kErrAccessDenied;
  }
  return kOk;
}

// The names of fd's extended attributes (NUL-separated); false with errno.
bool attributeNames(int fd, std::vector<char>* names) {
  for (;;) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return false;
    names->resize(static_cast<size_t>(size));
    if (size == 0) return true;
    ssize_t got = flistxattr(fd, names->data(), names->size());
    if (got >= 0) {
      names->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grew meanwhile: ask again
  }
}

bool attributeValue(int fd, const char* name, std::vector<uint8_t>* value) {
  for (;;) {
    ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    ssize_t got = fgetxattr(fd, name, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Attributes every rewrite keeps; others (security.*, trusted.*) are set
// where the process is permitted to.
bool mustKeep(const char* name) {
  return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, "system.posix_acl_access") == 0;
}

// Every extended attribute of one file the process may set, onto another.
int copyAttributes(int from, int to) {
  std::vector<char> names;
  if (!attributeNames(from, &names)) {
    return errno == ENOTSUP ? kOk : resultOfErrno(errno);
  }
  std::vector<uint8_t> value;
  for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    bool kept = attributeValue(from, name, &value) &&
                fsetxattr(to, name, value.data(), value.size(), 0) == 0;
    if (!kept && mustKeep(name)) return resultOfErrno(errno);
  }
  return kOk;
}

// The file being rewritten: open for reading, as it was when opened.
struct Target {
  std::string path, parent, name;
  int fd = -1;
  struct stat st {};
  Mark mark() const {
    Mark m;
    m.target = name;
    m.inode = st.st_ino;
    m.times = Times{st.st_atim, st.st_mtim};
    return m;
  }
};

// A new marked file beside the target, locked for as long as it is open: a
// search meanwhile (of any process) leaves it alone.
int createMarked(const Target& t, const Mark& mark, std::string* name, int* fdOut) {
  *name = t.parent + (t.parent == "/" ? "" : "/") + kRewritePrefix + "XXXXXX";
  int fd = mkostemp(name->data(), O_CLOEXEC);
  if (fd < 0) return resultOfErrno(errno);
  int rc = flock(fd, LOCK_EX) == 0 ? giveOwner(fd, t.st) : kErrAccessDenied;
  if (rc == kOk && !writeMark(fd, mark)) rc = kErrWriteFault;
  if (rc != kOk) {
    unlink(name->c_str());
    close(fd);
    return rc;
  }
  *fdOut = fd;
  rewriteStep("marked");
  return kOk;
}

// A file with several links: rewritten in place, from a kept copy that is
// put back when the rewrite fails.  The copy's marker says how far it got.
int rewriteInPlace(const Target& t, uint64_t length, ContentSource source, void* context) {
  Mark mark = t.mark();
  mark.dataLength = static_cast<uint64_t>(t.st.st_size);
  mark.state = RewriteState::kCopying;
  std::string keptName;
  int kept = -1;
  int rc = createMarked(t, mark, &keptName, &kept);
  if (rc != kOk) return rc;
  rc = copyContents(t.fd, kept, mark.dataLength);
  if (rc == kOk && !advanceMark(kept, &mark, RewriteState::kCopied)) rc = kErrWriteFault;
  int target = -1;
  if (rc == kOk) {
    rewriteStep("copied");
    target = open(t.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat now;
    if (target < 0) rc = resultOfErrno(errno);
    if (rc == kOk && (fstat(target, &now) != 0 || now.st_ino != t.st.st_ino ||
                      now.st_dev != t.st.st_dev)) {
      rc = kErrAccessDenied;  // another file has taken the name
    }
  }
  bool keep = false;  // the copy stays when the file could not be put back
  if (rc == kOk) {
    rc = produce(target, length, source, context);
    if (rc == kOk && (ftruncate(target, static_cast<off_t>(length)) != 0 || fsync(target) != 0))
      rc = kErrWriteFault;
    if (rc != kOk) keep = putBack(kept, target, mark) != kOk;
  }
  if (rc == kOk) {
    rewriteStep("written");
    advanceMark(kept, &mark, RewriteState::kRewritten);
    rewriteStep("finished");
  }
  if (target >= 0) close(target);
  if (!keep) unlink(keptName.c_str());
  close(kept);
  return rc;
}

// A file with one name: the new contents go to a marked file beside it,
// which takes its owner, attributes, mode and times, drops the marker and
// is renamed over it.
int rewriteByRename(const Target& t, uint64_t length, ContentSource source, void* context) {
  Mark mark = t.mark();
  mark.dataLength = length;
  std::string tempName;
  int fd = -1;
  int rc = createMarked(t, mark, &tempName, &fd);
  if (rc != kOk) return rc;
  rc = produce(fd, length, source, context);
  if (rc == kOk) {
    rewriteStep("written");
    rc = copyAttributes(t.fd, fd);
  }
  if (rc == kOk && fchmod(fd, t.st.st_mode & 07777) != 0) rc = resultOfErrno(errno);
  if (rc == kOk && fsync(fd) != 0) rc = kErrWriteFault;
  timespec times[2] = {t.st.st_atim, t.st.st_mtim};
  if (rc == kOk && (ftruncate(fd, static_cast<off_t>(length)) != 0 || futimens(fd, times) != 0))
    rc = kErrWriteFault;
  if (rc == kOk && rename(tempName.c_str(), t.path.c_str()) != 0) rc = resultOfErrno(errno);
  if (rc != kOk) unlink(tempName.c_str());
  close(fd);
  return rc;
}

// ------------------------------------------------------------ leftovers
enum class Outcome { kRemoved, kPutBack, kFinished, kKeptAsFile, kLeft };

// The DOS path of a host path under a drive, else the host path.
std::string shownPath(const std::string& hostPathText) {
  char dos[kMaxPath + 1];
  return dosPathOf(hostPathText.c_str(), dos, sizeof dos) == kOk ? std::string(dos)
                                                                 : hostPathText;
}

void report(const std::string& dirPath, const Mark& mark, const std::string& name,
            Outcome outcome) {
  const std::string base = dirPath == "/" ? "" : dirPath;
  const std::string file = shownPath(base + "/" + mark.target);
  const std::string copy = shownPath(base + "/" + name);
  const char* text = nullptr;
  switch (outcome) {
    case Outcome::kRemoved:
      text = "Interrupted rewrite of %s: unfinished file %s removed; the file is as it was.\n";
      break;
    case Outcome::kPutBack:
      text = "Interrupted rewrite of %s undone from its kept copy %s.\n";
      break;
    case Outcome::kFinished:
      text = "Interrupted rewrite of %s had finished; its kept copy %s was removed.\n";
      break;
    case Outcome::kKeptAsFile:
      text = "Interrupted rewrite of %s: the file has changed since; its kept copy %s is left "
             "as an ordinary file.\n";
      break;
    case Outcome::kLeft:
      text = "Interrupted rewrite of %s: its kept copy %s could not be put back or removed.\n";
      break;
  }
  std::fprintf(stderr, text, file.c_str(), copy.c_str());
}

// A complete kept copy of a file that may be half rewritten: put back when
// the name still holds that file, else left as an ordinary file.
Outcome undoInPlace(int dirFd, int kept, const struct stat& st, const std::string& name,
                    const Mark& mark) {
  struct stat ts;
  bool present = fstatat(dirFd, mark.target.c_str(), &ts, AT_SYMLINK_NOFOLLOW) == 0;
  bool same = present && S_ISREG(ts.st_mode) && ts.st_ino == mark.inode &&
              ts.st_dev == st.st_dev && ts.st_uid == st.st_uid;
  if (!same) {
    if (!present && errno != ENOENT) return Outcome::kLeft;
    return ftruncate(kept, static_cast<off_t>(mark.dataLength)) == 0 ? Outcome::kKeptAsFile
                                                                      : Outcome::kLeft;
  }
  int target = openat(dirFd, mark.target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (target < 0) return Outcome::kLeft;
  bool done = fstat(target, &ts) == 0 && ts.st_ino == mark.inode && putBack(kept, target, mark) == kOk;
  close(target);
  return done && unlinkat(dirFd, name.c_str(), 0) == 0 ? Outcome::kPutBack : Outcome::kLeft;
}

Outcome settle(int dirFd, int fd, const struct stat& st, const std::string& name,
               const Mark& mark) {
  switch (mark.state) {
    case RewriteState::kCopied:
      return undoInPlace(dirFd, fd, st, name, mark);
    case RewriteState::kRewritten:
      return unlinkat(dirFd, name.c_str(), 0) == 0 ? Outcome::kFinished : Outcome::kLeft;
    default:  // the file itself was never touched
      return unlinkat(dirFd, name.c_str(), 0) == 0 ? Outcome::kRemoved : Outcome::kLeft;
  }
}

// Whether nothing may be written in the directory (an ro drive).
bool writeProtectedDirectory(const std::string& dirPath) {
  ParsedPath parsed;
  bool readOnly = false;
  return parsePath(dirPath.c_str(), &parsed) == kOk && parsed.drive != 0 &&
         driveRoot(parsed.drive, nullptr, &readOnly, nullptr) && readOnly;
}

// One name of the prefix: true when the directory changed.
bool settleName(int dirFd, const std::string& dirPath, const std::string& name, bool protect) {
  int fd = openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  Mark mark;
  bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
              readMark(fd, static_cast<uint64_t>(st.st_size), &mark);
  Outcome outcome = Outcome::kLeft;
  if (ours) {
    if (!protect) outcome = settle(dirFd, fd, st, name, mark);
    report(dirPath, mark, name, outcome);
  }
  close(fd);
  return ours && outcome != Outcome::kLeft;
}

// A marked file of an interrupted rewrite (fd, size bytes).
bool isMarked(int fd, uint64_t size) {
  Mark mark;
  return readMark(fd, size, &mark);
}

}  // namespace

bool finishRewritesIn(int dirFd, const std::string& dirPath,
                      const std::vector<std::string>& names) {
  bool protect = writeProtectedDirectory(dirPath);
  bool changed = false;
  for (const std::string& name : names) {
    if (name.rfind(kRewritePrefix, 0) == 0 && settleName(dirFd, dirPath, name, protect)) {
      changed = true;
    }
  }
  if (changed) forgetListings();
  return changed;
}

}  // namespace detail

using namespace detail;

int replaceFileContents(const char* dosPath, uint64_t length, ContentSource source,
                        void* context) {
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc != kOk) return rc;
  if (r.exists != Exists::kYes || r.kind != Kind::kFile) return kErrFileNotFound;
  if (r.readOnly) return kErrWriteProtect;
  Target t;
  t.path = r.host();
  t.parent = r.hostParent();
  t.name = r.components.empty() ? std::string() : r.components.back();
  t.fd = open(t.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (t.fd < 0) return resultOfErrno(errno);
  // A marked file of an interrupted rewrite is never rewritten itself.
  if (fstat(t.fd, &t.st) != 0 || !S_ISREG(t.st.st_mode) || !plainName(t.name) ||
      (t.name.rfind(kRewritePrefix, 0) == 0 && isMarked(t.fd, static_cast<uint64_t>(t.st.st_size)))) {
    rc = kErrAccessDenied;
  } else {
    rc = t.st.st_nlink > 1 ? rewriteInPlace(t, length, source, context)
                           : rewriteByRename(t, length, source, context);
  }
  close(t.fd);
  forgetListings();
  return rc;
}

void finishInterruptedRewrites(const char* dosPath) {
  Resolved r;
  if (resolvePath(dosPath, &r) != kOk || r.exists == Exists::kParentMissing) return;
  std::string dir = r.hostParent();
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return;
  std::vector<std::string> names;
  forEachEntry(dirFd, [&names](const char* name, unsigned char) {
    if (std::strncmp(name, kRewritePrefix, kRewritePrefixLength) == 0) names.emplace_back(name);
  });
  if (!names.empty()) finishRewritesIn(dirFd, dir, names);
  close(dirFd);
}

}  // namespace host
