// Attributes and time stamps: queryPathInfo, setPathInfo and the exact
// host stamps.
//
// Read-only is the owner's write permission; hidden, system and archive live
// in the user extended attribute user.DOSATTRIB as text ("0x22"), the form
// other Linux tools for DOS and Windows programs read and write.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/internal.h"

namespace host {
namespace detail {
namespace {

constexpr char kDosAttribName[] = "user.DOSATTRIB";
// The bits kept in the extended attribute.
constexpr uint32_t kXattrBits = kAttrHidden | kAttrSystem | kAttrArchive;
// Bits the attribute may carry that are this layer's own business.
constexpr uint32_t kOwnBits = kXattrBits | kAttrReadOnly | kAttrDirectory;

// getxattrat (Linux 6.13): the C library has no wrapper yet.
constexpr long kSysGetxattrat = 464;
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// lgetxattr of name in the directory dirFd, without following a link (by
// path on a kernel without getxattrat).
ssize_t getDosAttribAt(int dirFd, const char* name, const char* path, char* text, size_t size) {
  static std::atomic<bool> unavailable{false};
  if (dirFd != AT_FDCWD && !unavailable.load(std::memory_order_relaxed)) {
    XattrArgs args{reinterpret_cast<uintptr_t>(text), static_cast<uint32_t>(size), 0};
    long n = syscall(kSysGetxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, kDosAttribName, &args,
                     sizeof args);
    if (n >= 0 || (errno != ENOSYS && errno != EINVAL)) return n;
    // EINVAL may also be this call refused as unknown (a seccomp filter).
    if (errno == ENOSYS) unavailable.store(true, std::memory_order_relaxed);
  }
  return lgetxattr(path, kDosAttribName, text, size);
}

// The attribute's value from the n bytes read into text (room for one more
// byte); false when absent (n < 0) or not in the text form ("0x22").
bool parseXattrValue(char* text, ssize_t n, uint32_t* value) {
  if (n < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  text[n] = '\0';
  char* end = nullptr;
  unsigned long parsed = strtoul(text + 2, &end, 16);
  if (end == text + 2 || (*end != '\0') || parsed > 0xFFFFFFFFul) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// The attribute's full value as other tools wrote it (the entry name of the
// directory dirFd, whose host path is path); false when absent or not in the
// text form.
bool readXattrValueAt(int dirFd, const char* name, const char* path, uint32_t* value) {
  char text[32] = {};
  ssize_t n = getDosAttribAt(dirFd, name, path, text, sizeof text - 1);
  return parseXattrValue(text, n, value);
}

bool readXattrValue(const char* path, uint32_t* value) {
  return readXattrValueAt(AT_FDCWD, path, path, value);
}

int writeDosAttrib(const char* path, uint32_t attributes) {
  uint32_t old = 0;
  bool present = readXattrValue(path, &old);
  uint32_t value = (old & ~kOwnBits) | (attributes & kXattrBits);
  if (value == 0) {
    if (!present || lremovexattr(path, kDosAttribName) == 0) return kOk;
    return errno == ENODATA || errno == ENOTSUP ? kOk : resultOfErrno(errno);
  }
  if (present && value == old) return kOk;
  char text[16];
  int n = snprintf(text, sizeof text, "0x%x", value);
  if (lsetxattr(path, kDosAttribName, text, static_cast<size_t>(n), 0) == 0) return kOk;
  return errno == ENOTSUP ? kErrAccessDenied : resultOfErrno(errno);
}

// The stored attribute value of path, byte for byte, into exact; not
// known when it cannot be read or is longer than the room for it.
void readRawDosAttrib(const char* path, ExactStamps* exact) {
  ssize_t n = lgetxattr(path, kDosAttribName, exact->attribute, sizeof exact->attribute);
  bool absent = n < 0 && (errno == ENODATA || errno == ENOTSUP);
  exact->attributeKnown = n >= 0 || absent;
  exact->attributeLength = static_cast<int16_t>(n >= 0 ? n : -1);
}

// The hidden, system and archive bits a stored value says (0 when absent
// or not in the text form).
uint32_t rawDosBits(const ExactStamps& exact) {
  char text[kMaxDosAttribValue + 1] = {};
  if (exact.attributeLength < 0) return 0;
  std::memcpy(text, exact.attribute, static_cast<size_t>(exact.attributeLength));
  uint32_t value = 0;
  return parseXattrValue(text, exact.attributeLength, &value) ? value & kXattrBits : 0;
}

// Puts exact's stored value back as it was (removed when it was absent);
// nothing is written when the file holds it already.
int putBackDosAttrib(const char* path, const ExactStamps& exact) {
  ExactStamps now;
  readRawDosAttrib(path, &now);
  if (now.attributeKnown && now.attributeLength == exact.attributeLength &&
      (exact.attributeLength < 0 ||
       std::memcmp(now.attribute, exact.attribute, static_cast<size_t>(exact.attributeLength)) ==
           0)) {
    return kOk;
  }
  if (exact.attributeLength < 0) {
    if (lremovexattr(path, kDosAttribName) == 0) return kOk;
    return errno == ENODATA || errno == ENOTSUP ? kOk : resultOfErrno(errno);
  }
  if (lsetxattr(path, kDosAttribName, exact.attribute, static_cast<size_t>(exact.attributeLength),
                0) == 0) {
    return kOk;
  }
  return errno == ENOTSUP ? kErrAccessDenied : resultOfErrno(errno);
}

// Read-only removes every write bit, clearing it gives the owner write
// permission back; the exact mode read before is put back whole when it
// says the same.
int setReadOnly(const std::string& path, bool readOnly, const ExactStamps& exact) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return resultOfErrno(errno);
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = readOnly ? mode & ~static_cast<mode_t>(0222) : mode | S_IWUSR;
  if (exact.known && ((exact.mode & S_IWUSR) == 0) == readOnly) wanted = exact.mode & 07777;
  if (wanted == mode || chmod(path.c_str(), wanted) == 0) return kOk;
  return resultOfErrno(errno);
}

bool validStamp(const FileTime& t) {
  return t.year == 0 || fromFileTime(t) != -1;
}

bool sameStamp(const FileTime& a, const FileTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

// The time to set for t: exact's when t is its DOS view.
timespec stampOf(const FileTime& t, bool exactKnown, int64_t seconds, uint32_t nanoseconds) {
  timespec ts{};
  if (t.year == 0) {
    ts.tv_nsec = UTIME_OMIT;
  } else if (exactKnown && sameStamp(t, toFileTime(static_cast<time_t>(seconds)))) {
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(nanoseconds);
  } else {
    ts.tv_sec = fromFileTime(t);
  }
  return ts;
}

}  // namespace

int resultOfErrno(int error, int notFound) {
  switch (error) {
    case ENOENT:
      return notFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case ETXTBSY:
      return kErrAccessDenied;
    case EROFS:
      return kErrWriteProtect;
    case ENAMETOOLONG:
      return kErrFilenameTooLong;
    case EEXIST:
    case ENOTEMPTY:
      return kErrAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case ENOMEM:
      return kErrNotEnoughMemory;
    case ENOSPC:
      return kErrWriteFault;
    case EXDEV:
      return kErrNotSameDevice;
    case EINVAL:
      return kErrInvalidParameter;
    default:
      return kErrAccessDenied;
  }
}

namespace {

// Year (from 1900), month (0-11) and day of the day number days (from
// 1970-01-01).
void civilDate(time_t days, int* year, int* month, int* day) {
  const time_t era = (days >= 0 ? days + 719468 : days + 719468 - 146096) / 146097;
  const time_t dayOfEra = days + 719468 - era * 146097;
  const time_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const time_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const time_t monthIndex = (5 * dayOfYear + 2) / 153;  // from March
  const time_t monthOfYear = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  *year = static_cast<int>(yearOfEra + era * 400 + (monthOfYear <= 2 ? 1 : 0) - 1900);
  *month = static_cast<int>(monthOfYear - 1);
  *day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
}

// The broken-down local time of seconds (only its date and time of day are
// set).  The zone's offset from UTC is kept per thread for the hours asked
// for last, when it is the same at both ends of the hour (zones change their
// offset at most once in an hour), and so are the dates of the last days:
// a directory's stamps then cost a few localtime_r calls, not three per
// entry.
bool localTime(time_t seconds, struct tm* out) {
  // A few entries, searched in turn and replaced in turn: a directory's
  // stamps fall on a few hours and days (written, accessed, created).
  constexpr size_t kKept = 4;
  struct HourOffset {
    time_t hour = 0;
    long offset = 0;
    bool known = false;
  };
  thread_local HourOffset hours[kKept];
  thread_local size_t nextHour = 0;
  const time_t hour = seconds / 3600 - (seconds % 3600 < 0 ? 1 : 0);
  const HourOffset* slot = nullptr;
  for (const HourOffset& h : hours) {
    if (h.known && h.hour == hour) slot = &h;
  }
  if (slot == nullptr) {
    time_t first = hour * 3600, last = first + 3599;
    struct tm a {
    }, b{};
    if (localtime_r(&first, &a) == nullptr || localtime_r(&last, &b) == nullptr ||
        a.tm_gmtoff != b.tm_gmtoff) {
      return localtime_r(&seconds, out) != nullptr;
    }
    HourOffset& fresh = hours[nextHour++ % kKept];
    fresh = HourOffset{hour, a.tm_gmtoff, true};
    slot = &fresh;
  }
  // The date of the local day number (days from 1970-01-01), without the
  // C library's time zone lock.
  const time_t local = seconds + slot->offset;
  time_t days = local / 86400, second = local % 86400;
  if (second < 0) second += 86400, --days;
  struct Day {
    time_t days = 0;
    int year = 70, month = 0, day = 1;  // 1970-01-01: day 0
  };
  thread_local Day recentDays[kKept];
  thread_local size_t nextDay = 0;
  const Day* date = nullptr;
  for (const Day& d : recentDays) {
    if (d.days == days) date = &d;
  }
  if (date == nullptr) {
    Day& fresh = recentDays[nextDay++ % kKept];
    fresh.days = days;
    civilDate(days, &fresh.year, &fresh.month, &fresh.day);
    date = &fresh;
  }
  *out = tm{};
  out->tm_year = date->year;
  out->tm_mon = date->month;
  out->tm_mday = date->day;
  out->tm_hour = static_cast<int>(second / 3600);
  out->tm_min = static_cast<int>(second / 60 % 60);
  out->tm_sec = static_cast<int>(second % 60);
  return true;
}

}  // namespace

FileTime toFileTime(time_t seconds) {
  FileTime t;
  struct tm local {};
  if (!localTime(seconds, &local) || local.tm_year + 1900 < 1980) {
    t.year = 1980;
    t.month = 1;
    t.day = 1;
    return t;
  }
  if (local.tm_year + 1900 > 2107) return FileTime{2107, 12, 31, 23, 59, 58};
  t.year = static_cast<uint16_t>(local.tm_year + 1900);
  t.month = static_cast<uint8_t>(local.tm_mon + 1);
  t.day = static_cast<uint8_t>(local.tm_mday);
  t.hour = static_cast<uint8_t>(local.tm_hour);
  t.minute = static_cast<uint8_t>(local.tm_min);
  t.second = static_cast<uint8_t>(local.tm_sec & ~1);
  return t;
}

time_t fromFileTime(const FileTime& t) {
  if (t.year < 1980 || t.year > 2107 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
      t.hour > 23 || t.minute > 59 || t.second > 59) {
    return -1;
  }
  struct tm local {};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second & ~1;
  local.tm_isdst = -1;
  time_t seconds = mktime(&local);
  // mktime normalises days past the month's end; such a stamp is invalid.
  if (local.tm_mday != t.day || local.tm_mon != t.month - 1) return -1;
  return seconds;
}

uint32_t readDosAttrib(const char* hostPathText) {
  uint32_t value = 0;
  return readXattrValue(hostPathText, &value) ? value & kXattrBits : 0;
}

uint32_t readDosAttribAt(int dirFd, const char* name, const char* hostPathText) {
  uint32_t value = 0;
  return readXattrValueAt(dirFd, name, hostPathText, &value) ? value & kXattrBits : 0;
}

int statEntry(const std::string& hostPathText, PathInfo* info) {
  return statEntryAt(AT_FDCWD, hostPathText.c_str(), hostPathText, info);
}

namespace {

// An entry's information from its statx and its DOS attribute bits.
void infoFromStatx(const struct statx& sx, uint32_t dosBits, PathInfo* info) {
  PathInfo result;
  result.attributes = dosBits;
  if (S_ISDIR(sx.stx_mode)) {
    result.attributes |= kAttrDirectory;
  } else {
    if ((sx.stx_mode & S_IWUSR) == 0) result.attributes |= kAttrReadOnly;
    result.size = sx.stx_size;
  }
  result.lastWrite = toFileTime(sx.stx_mtime.tv_sec);
  result.lastAccess = toFileTime(sx.stx_atime.tv_sec);
  bool born = (sx.stx_mask & STATX_BTIME) != 0 && sx.stx_btime.tv_sec != 0;
  result.created = born ? toFileTime(sx.stx_btime.tv_sec) : result.lastWrite;
  result.fileSystem = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  ExactStamps& exact = result.exact;
  exact.known = true;
  exact.mode = sx.stx_mode & 07777;
  exact.writeSeconds = sx.stx_mtime.tv_sec;
  exact.writeNanoseconds = sx.stx_mtime.tv_nsec;
  exact.accessSeconds = sx.stx_atime.tv_sec;
  exact.accessNanoseconds = sx.stx_atime.tv_nsec;
  *info = result;
}

}  // namespace

int statEntryAt(int dirFd, const char* name, const std::string& hostPathText, PathInfo* info,
                bool dosBits) {
  struct statx sx {};
  if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return resultOfErrno(errno);
  }
  if (!S_ISDIR(sx.stx_mode) && !S_ISREG(sx.stx_mode)) return kErrFileNotFound;
  infoFromStatx(sx, dosBits ? readDosAttribAt(dirFd, name, hostPathText.c_str()) : 0, info);
  return kOk;
}

int openEntryAt(int dirFd, const char* name, const std::string& hostPathText, PathInfo* info,
                int* fdOut, struct stat* st, bool dosBits) {
  *fdOut = -1;
  int fd = openNoLinksAt(dirFd, name, kHeldFileFlags);
  struct statx sx {};
  if (fd >= 0 && (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 ||
                  !S_ISREG(sx.stx_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) return statEntryAt(dirFd, name, hostPathText, info, dosBits);
  char text[32] = {};
  uint32_t value = 0;
  ssize_t n = dosBits ? fgetxattr(fd, kDosAttribName, text, sizeof text - 1) : -1;
  infoFromStatx(sx, parseXattrValue(text, n, &value) ? value & kXattrBits : 0, info);
  *st = {};
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_size = static_cast<off_t>(sx.stx_size);
  *fdOut = fd;
  return kOk;
}

}  // namespace detail

using namespace detail;

int queryPathInfo(const char* dosPath, PathInfo* info) {
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc == kOk) rc = requireExisting(r);
  return rc != kOk ? rc : statEntry(r.host(), info);
}

int setPathInfo(const char* dosPath, const PathInfo& info) {
  return setPathInfoExact(dosPath, info, ExactStamps{});
}

int setPathInfoExact(const char* dosPath, const PathInfo& info, const ExactStamps& exact) {
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc == kOk) rc = requireExisting(r);
  if (rc != kOk) return rc;
  if (r.readOnly) return kErrWriteProtect;
  if (!validStamp(info.lastWrite) || !validStamp(info.lastAccess)) return kErrInvalidParameter;
  std::string path = r.host();
  // The attribute is written while the file may be written (an ordinary
  // user may not set one on a file without write permission).  Directories
  // keep their permissions: read-only means nothing for them here.
  bool readOnly = (info.attributes & kAttrReadOnly) != 0;
  if (r.kind == Kind::kFile && !readOnly) {
    rc = setReadOnly(path, false, exact);
    if (rc != kOk) return rc;
  }
  bool storedValue = exact.known && exact.attributeKnown &&
                     (info.attributes & kXattrBits) == rawDosBits(exact);
  rc = storedValue ? putBackDosAttrib(path.c_str(), exact)
                   : writeDosAttrib(path.c_str(), info.attributes);
  if (rc != kOk) return rc;
  if (r.kind == Kind::kFile && readOnly) {
    rc = setReadOnly(path, true, exact);
    if (rc != kOk) return rc;
  }
  timespec times[2] = {
      stampOf(info.lastAccess, exact.known, exact.accessSeconds, exact.accessNanoseconds),
      stampOf(info.lastWrite, exact.known, exact.writeSeconds, exact.writeNanoseconds)};
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return kOk;
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return resultOfErrno(errno);
  }
  return kOk;
}

namespace {

// The host's stat of an existing file or directory (never a link), and
// its host path when hostPath is given.
int statExisting(const char* dosPath, struct stat* st, std::string* hostPath = nullptr) {
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc == kOk) rc = requireExisting(r);
  if (rc != kOk) return rc;
  if (hostPath != nullptr) *hostPath = r.host();
  if (lstat(r.host().c_str(), st) != 0) return resultOfErrno(errno);
  return S_ISREG(st->st_mode) || S_ISDIR(st->st_mode) ? kOk : kErrFileNotFound;
}

}  // namespace

int queryIdentity(const char* dosPath, EntryIdentity* out) {
  *out = EntryIdentity{};
  struct stat st;
  std::string hostPath;
  int rc = statExisting(dosPath, &st, &hostPath);
  if (rc != kOk) return rc;
  out->fileSystem = static_cast<uint64_t>(st.st_dev);
  out->links = static_cast<uint32_t>(st.st_nlink);
  struct statvfs fs;
  out->readOnlyMount = statvfs(hostPath.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
  return kOk;
}

WalkBounds walkBounds(const char* startDosDirectory) {
  WalkBounds bounds;
  ParsedPath parsed;
  EntryIdentity identity;
  bool driveRoot = parsePath(startDosDirectory, &parsed) == kOk && parsed.drive != 0 &&
                   parsed.components.empty();
  if (driveRoot && queryIdentity(startDosDirectory, &identity) == kOk) {
    bounds.fileSystem = identity.fileSystem;
    bounds.staysOnFileSystem = true;
  }
  return bounds;
}

bool walkPassesOver(const WalkBounds& bounds, const FindData& directory) {
  return bounds.staysOnFileSystem && directory.fileSystem != bounds.fileSystem;
}

int readExactStamps(const char* dosPath, ExactStamps* out) {
  *out = ExactStamps{};
  struct stat st;
  int rc = statExisting(dosPath, &st);
  if (rc != kOk) return rc;
  out->mode = st.st_mode & 07777;
  out->writeSeconds = st.st_mtim.tv_sec;
  out->writeNanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  out->accessSeconds = st.st_atim.tv_sec;
  out->accessNanoseconds = static_cast<uint32_t>(st.st_atim.tv_nsec);
  out->known = true;
  return readExactAttribute(dosPath, out);
}

int readExactAttribute(const char* dosPath, ExactStamps* exact) {
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc == kOk) rc = requireExisting(r);
  if (rc != kOk) return rc;
  readRawDosAttrib(r.host().c_str(), exact);
  return kOk;
}

int copyExactStamps(const char* dosPath, const ExactStamps& exact) {
  if (!exact.known) return kErrInvalidParameter;
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc == kOk) rc = requireExisting(r);
  if (rc != kOk) return rc;
  if (r.readOnly) return kErrWriteProtect;
  std::string path = r.host();
  timespec times[2] = {
      {static_cast<time_t>(exact.accessSeconds), static_cast<long>(exact.accessNanoseconds)},
      {static_cast<time_t>(exact.writeSeconds), static_cast<long>(exact.writeNanoseconds)}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
      (r.kind == Kind::kFile && chmod(path.c_str(), exact.mode & 0777) != 0)) {
    return resultOfErrno(errno);
  }
  return kOk;
}

}  // namespace host
