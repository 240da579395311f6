// DOS paths and host paths: parsing, case-insensitive resolution against the
// host tree, and the path services (fullPath, hostPath, dosPathOf,
// searchPath, programPath).
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>

#include "host/internal.h"

namespace host {
namespace detail {
namespace {

// ------------------------------------------------ directory listings
struct ListedName {
  std::string upper;  // lookup key
  std::string name;
  Kind kind = Kind::kNone;
};

// One directory's regular files and subdirectories, sorted by (upper, name)
// so the case variants of a name follow each other in byte order.  It is
// valid while the directory's identity and change times stay the same; as
// those times advance only once per clock tick, a listing read while the
// directory was changing recently is not trusted again (it is "racy").
struct Listing {
  std::string dir;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  bool racy = false;
  std::vector<ListedName> names;
};

// A directory changed less than this many seconds before it was read may
// change again without a visible change of its times.
constexpr time_t kRacySeconds = 2;

struct ListingCache {
  std::mutex mutex;
  std::list<Listing> recent;  // most recently used first
};

ListingCache& listingCache() {
  // Never destroyed: a break handler may end the process while another
  // thread still calls the layer.
  static ListingCache& cache = *new ListingCache;
  return cache;
}

std::string upperText(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) c = upperAscii(c);
  return upper;
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

Kind kindOfEntry(int dirFd, const char* name, unsigned char type) {
  if (type == DT_REG) return Kind::kFile;
  if (type == DT_DIR) return Kind::kDirectory;
  if (type != DT_UNKNOWN) return Kind::kNone;
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kNone;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  return S_ISDIR(st.st_mode) ? Kind::kDirectory : Kind::kNone;
}

// Reads dir's usable names; an unreadable directory lists nothing.
void readListing(Listing* listing) {
  listing->names.clear();
  int fd = openNoAccessTime(listing->dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  bool read = forEachEntry(fd, [&](const char* name, unsigned char type) {
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !isDosName(name)) return;
    Kind kind = kindOfEntry(fd, name, type);
    if (kind != Kind::kNone) listing->names.push_back({upperText(name), name, kind});
  });
  close(fd);
  if (!read) listing->names.clear();
  std::sort(listing->names.begin(), listing->names.end(),
            [](const ListedName& a, const ListedName& b) {
              return a.upper != b.upper ? a.upper < b.upper : a.name < b.name;
            });
}

// The cached listing of dir, read again when the directory changed.
const Listing* listingOf(ListingCache& cache, const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  for (auto it = cache.recent.begin(); it != cache.recent.end(); ++it) {
    if (it->dir != dir) continue;
    if (!it->racy && it->dev == st.st_dev && it->ino == st.st_ino &&
        sameTime(it->mtime, st.st_mtim) && sameTime(it->ctime, st.st_ctim)) {
      cache.recent.splice(cache.recent.begin(), cache.recent, it);
      return &cache.recent.front();
    }
    cache.recent.erase(it);
    break;
  }
  Listing listing;
  listing.dir = dir;
  listing.dev = st.st_dev;
  listing.ino = st.st_ino;
  listing.mtime = st.st_mtim;
  listing.ctime = st.st_ctim;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  listing.racy = now.tv_sec - st.st_ctim.tv_sec < kRacySeconds ||
                 now.tv_sec - st.st_mtim.tv_sec < kRacySeconds;
  readListing(&listing);
  cache.recent.push_front(std::move(listing));
  if (cache.recent.size() > kDirCacheSize) cache.recent.pop_back();
  return &cache.recent.front();
}

bool lookupListed(const std::string& hostDir, const std::string& name, bool exactFirst,
                  std::string* hostName, Kind* kind) {
  ListingCache& cache = listingCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  const Listing* listing = listingOf(cache, hostDir);
  if (listing == nullptr) return false;
  std::string key = upperText(name);
  auto first = std::lower_bound(
      listing->names.begin(), listing->names.end(), key,
      [](const ListedName& entry, const std::string& k) { return entry.upper < k; });
  if (first == listing->names.end() || first->upper != key) return false;
  auto chosen = first;
  for (auto it = first; exactFirst && it != listing->names.end() && it->upper == key; ++it) {
    if (it->name == name) chosen = it;
  }
  *hostName = chosen->name;
  *kind = chosen->kind;
  return true;
}

// ------------------------------------------------------------ parsing
// Splits text at the separators into parts, applying "." and ".." (never
// above the root).  false when a part cannot be a DOS name.
bool splitInto(const char* text, const char* separators, std::vector<std::string>* parts) {
  for (const char* p = text;; ++p) {
    size_t length = strcspn(p, separators);
    std::string part(p, length);
    if (part == "..") {
      if (!parts->empty()) parts->pop_back();
    } else if (!part.empty() && part != ".") {
      if (!isDosName(part.c_str())) return false;
      parts->push_back(std::move(part));
    }
    p += length;
    if (*p == '\0') return true;
  }
}

int parseHostPath(const char* text, ParsedPath* out) {
  std::vector<std::string> parts;
  if (!splitInto(text, "/", &parts)) return kErrInvalidName;
  size_t prefix = 0;
  out->drive = driveOfHost(parts, &prefix);
  out->components.assign(parts.begin() + static_cast<long>(prefix), parts.end());
  return kOk;
}

// The host directory and write protection of a parsed path's drive.
int placeRoot(const ParsedPath& parsed, Resolved* r) {
  r->drive = parsed.drive;
  r->root = "/";
  if (parsed.drive != 0 && !driveRoot(parsed.drive, &r->root, &r->readOnly, nullptr)) {
    return kErrInvalidDrive;
  }
  return kOk;
}

bool withinLimits(const Resolved& r) {
  return r.dos().size() <= kMaxPath && r.host().size() <= kHostPathMax;
}

int resolveParsed(const ParsedPath& parsed, bool exactFirst, Resolved* out) {
  Resolved r;
  int rc = placeRoot(parsed, &r);
  if (rc != kOk) return rc;
  // The first lookup below checks the root itself.
  struct stat st;
  bool rootIsDir =
      !parsed.components.empty() || (stat(r.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  r.kind = rootIsDir ? Kind::kDirectory : Kind::kNone;
  r.exists = rootIsDir ? Exists::kYes : Exists::kParentMissing;
  std::string dir = r.root;
  for (const std::string& name : parsed.components) {
    if (name.size() > 255) return kErrFilenameTooLong;
    std::string hostName;
    Kind kind = Kind::kNone;
    bool found = r.exists == Exists::kYes && r.kind == Kind::kDirectory &&
                 lookupListed(dir, name, exactFirst, &hostName, &kind);
    if (r.exists == Exists::kYes && r.kind != Kind::kDirectory) r.exists = Exists::kParentMissing;
    if (found) {
      r.kind = kind;
    } else {
      hostName = name;
      r.kind = Kind::kNone;
      if (r.exists == Exists::kYes)
        r.exists = Exists::kLastMissing;
      else
        r.exists = Exists::kParentMissing;
    }
    if (r.exists == Exists::kLastMissing && &name != &parsed.components.back()) {
      r.exists = Exists::kParentMissing;
    }
    dir += (dir == "/" ? "" : "/") + hostName;
    r.components.push_back(hostName);
  }
  if (!withinLimits(r)) return kErrFilenameTooLong;
  *out = std::move(r);
  return kOk;
}

// open with symbolic links refused at every component of path (so no link
// is followed on the way); -1 also when the kernel lacks openat2.
int openNoLinks(const std::string& path, int flags) {
  return openNoLinksAt(AT_FDCWD, path.c_str(), flags);
}

// The host path a parsed path names when its typed names are the host's
// own: every component is the first of its case variants, or the text is a
// host path (which names its file exactly).  false when the listing lookup
// must decide.
bool resolveExactly(const char* text, Resolved* r) {
  ParsedPath parsed;
  if (parsePath(text, &parsed) != kOk || parsed.components.empty()) return false;
  bool exact = text[0] == '/' || exactNames();
  for (const std::string& name : parsed.components) {
    if (name.size() > 255 || !(exact || firstOfCaseVariants(name))) return false;
  }
  if (placeRoot(parsed, r) != kOk) return false;
  r->components = std::move(parsed.components);
  return withinLimits(*r);
}

std::string joinWith(const std::vector<std::string>& parts, char separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

}  // namespace

namespace {
thread_local bool exactNamesOn = false;
}  // namespace

bool exactNames() {
  return exactNamesOn;
}

// Upper case sorts before lower, so a name with no lower-case letter is the
// first of the names that differ from it only in case.
bool firstOfCaseVariants(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool namesItself(const std::string& name) {
  return exactNamesOn || firstOfCaseVariants(name);
}

char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isDosName(const char* name) {
  return strpbrk(name, "\\:") == nullptr;
}

int copyOut(const std::string& text, char* out, size_t outSize) {
  if (out == nullptr || text.size() >= outSize) return kErrFilenameTooLong;
  memcpy(out, text.c_str(), text.size() + 1);
  return kOk;
}

void forgetListings() {
  forgetSearchListings();
  ListingCache& cache = listingCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.recent.clear();
}

bool lookupName(const std::string& hostDir, const std::string& name, std::string* hostName,
                Kind* kind) {
  return lookupListed(hostDir, name, false, hostName, kind);
}

int parsePath(const char* text, ParsedPath* out) {
  if (text == nullptr || text[0] == '\0') return kErrInvalidName;
  if (strnlen(text, kMaxPath + 1) > kMaxPath) return kErrFilenameTooLong;
  *out = ParsedPath();
  if (text[0] == '/') return parseHostPath(text, out);
  const char* rest = text;
  out->drive = currentDrive();
  if (isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
    out->drive = upperAscii(text[0]) - 'A' + 1;
    rest = text + 2;
  }
  bool relative = rest[0] != '\\' && rest[0] != '/';
  if (!driveRoot(out->drive, nullptr, nullptr, relative ? &out->components : nullptr)) {
    return kErrInvalidDrive;
  }
  return splitInto(rest, "\\/", &out->components) ? kOk : kErrInvalidName;
}

int resolvePath(const char* text, Resolved* out) {
  ParsedPath parsed;
  int rc = parsePath(text, &parsed);
  if (rc != kOk) return rc;
  // A host path names its file exactly; a DOS path takes the first case
  // variant in byte order unless exact names are on.
  return resolveParsed(parsed, text[0] == '/' || exactNamesOn, out);
}

int openExactPath(const char* text, int flags, struct stat* st, const FoundEntry* found) {
  // Only what is a regular file now is opened (opening a device may act):
  // checked here unless a search of this thread has just seen it so, in
  // which case it is opened from that search's directory.
  flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool seen = false;
  int fd = openNotedDosFile(found, text, flags, &seen, st);
  if (seen && fd >= 0 && S_ISREG(st->st_mode)) return fd;  // checked by the search
  if (!seen) {
    Resolved r;
    if (!resolveExactly(text, &r)) return -1;
    std::string path = r.host();
    fd = openNotedFile(found, path, flags, &seen);
    if (!seen) {
      if (lstat(path.c_str(), st) != 0 || !S_ISREG(st->st_mode)) return -1;
      fd = openNoLinks(path, flags);
    }
  }
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

int openExactDirectory(const char* text, Resolved* resolved, const FoundEntry* found) {
  Resolved r;
  if (!resolveExactly(text, &r)) return -1;
  // O_DIRECTORY refuses anything else before it is opened.
  std::string path = r.host();
  bool seen = false;
  int fd = openNotedDirectory(found, path, &seen);
  if (!seen) fd = openNoLinks(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  r.kind = Kind::kDirectory;
  *resolved = std::move(r);
  return fd;
}

int openNoLinksAt(int dirFd, const char* path, int flags) {
  static std::atomic<bool> unavailable{false};
  if (unavailable.load(std::memory_order_relaxed)) return -1;
  open_how how{};
  int tried = noAccessTime(flags);
  how.flags = static_cast<uint64_t>(tried);
  how.resolve = RESOLVE_NO_SYMLINKS | (dirFd == AT_FDCWD ? 0 : RESOLVE_BENEATH);
  long fd = syscall(SYS_openat2, dirFd, path, &how, sizeof how);
  if (fd < 0 && accessTimeRefused(tried)) {
    how.flags = static_cast<uint64_t>(flags);
    fd = syscall(SYS_openat2, dirFd, path, &how, sizeof how);
  }
  if (fd < 0 && errno == ENOSYS) unavailable.store(true, std::memory_order_relaxed);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

namespace {
std::atomic<bool> accessTimeKept{true};
}  // namespace

int noAccessTime(int flags) {
  bool reading = (flags & O_ACCMODE) == O_RDONLY && (flags & O_CREAT) == 0;
  return reading && accessTimeKept.load(std::memory_order_relaxed) ? flags | O_NOATIME : flags;
}

bool accessTimeRefused(int tried) {
  if (errno != EPERM || (tried & O_NOATIME) == 0) return false;
  accessTimeKept.store(false, std::memory_order_relaxed);
  return true;
}

int openNoAccessTime(const char* path, int flags) {
  int tried = noAccessTime(flags);
  int fd = open(path, tried);
  if (fd < 0 && accessTimeRefused(tried)) fd = open(path, flags);
  return fd;
}

int requireExisting(const Resolved& r) {
  if (r.exists == Exists::kYes) return kOk;
  return r.exists == Exists::kLastMissing ? kErrFileNotFound : kErrPathNotFound;
}

std::string Resolved::host() const {
  size_t length = root.size();
  for (const std::string& part : components) length += 1 + part.size();
  std::string path;
  path.reserve(length);
  path = root;
  for (const std::string& part : components) {
    if (path != "/") path += '/';
    path += part;
  }
  return path;
}

std::string Resolved::hostParent() const {
  Resolved parent = *this;
  if (!parent.components.empty()) parent.components.pop_back();
  return parent.host();
}

std::string Resolved::dos() const {
  if (drive == 0) return "/" + joinWith(components, '/');
  return std::string(1, static_cast<char>('A' + drive - 1)) + ":\\" + joinWith(components, '\\');
}

}  // namespace detail

using namespace detail;

bool setExactNames(bool on) {
  bool previous = exactNamesOn;
  exactNamesOn = on;
  return previous;
}

int fullPath(const char* dosPath, char* out, size_t outSize) {
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  return rc != kOk ? rc : copyOut(r.dos(), out, outSize);
}

int hostPath(const char* dosPath, char* out, size_t outSize) {
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  return rc != kOk ? rc : copyOut(r.host(), out, outSize);
}

int entryHostPath(const char* dosDirectory, const char* name, char* out, size_t outSize) {
  Resolved r;
  int rc = resolvePath(dosDirectory, &r);
  if (rc != kOk) return rc;
  std::string path = r.host();
  if (path.empty() || path.back() != '/') path += '/';
  return copyOut(path + name, out, outSize);
}

int dosPathOf(const char* hostPathText, char* out, size_t outSize) {
  if (hostPathText == nullptr || hostPathText[0] == '\0') return kErrInvalidName;
  if (strnlen(hostPathText, kHostPathMax + 1) > kHostPathMax) return kErrFilenameTooLong;
  std::string absolute = hostPathText;
  if (absolute[0] != '/') {
    char cwd[kHostPathMax + 1];
    if (getcwd(cwd, sizeof cwd) == nullptr) return kErrPathNotFound;
    absolute = std::string(cwd) + "/" + absolute;
  }
  std::vector<std::string> parts;
  if (!splitInto(absolute.c_str(), "/", &parts)) return kErrInvalidName;
  size_t prefix = 0;
  int drive = driveOfHost(parts, &prefix);
  if (drive == 0) return kErrPathNotFound;
  Resolved r;
  r.drive = drive;
  r.components.assign(parts.begin() + static_cast<long>(prefix), parts.end());
  std::string dos = r.dos();
  if (dos.size() > kMaxPath) return kErrFilenameTooLong;
  return copyOut(dos, out, outSize);
}

int searchPath(const char* pathList, const char* name, char* out, size_t outSize) {
  if (pathList == nullptr || name == nullptr || name[0] == '\0') return kErrFileNotFound;
  std::string list = pathList;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(at, end - at);
    at = end + 1;
    if (dir.empty()) continue;
    char separator = dir[0] == '/' ? '/' : '\\';
    char last = dir.back();
    if (last != '\\' && last != '/' && last != ':') dir += separator;
    Resolved r;
    if (resolvePath((dir + name).c_str(), &r) == kOk && r.exists == Exists::kYes &&
        r.kind == Kind::kFile) {
      return copyOut(r.dos(), out, outSize);
    }
  }
  return kErrFileNotFound;
}

int programPath(char* out, size_t outSize) {
  char buffer[kHostPathMax + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, kHostPathMax);
  if (n <= 0) return kErrPathNotFound;
  buffer[n] = '\0';
  if (static_cast<size_t>(n) > kMaxPath) return kErrFilenameTooLong;
  Resolved r;
  int rc = resolvePath(buffer, &r);
  return rc != kOk ? rc : copyOut(r.dos(), out, outSize);
}

}  // namespace host
