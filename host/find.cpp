// Directory searches: findFirst, findNext, findClose, and OS/2 wildcard
// matching.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "host/internal.h"

namespace host {
namespace detail {
namespace {

// Pattern elements.  As under OS/2: '?' matches one character other than a
// dot, or nothing before a dot or at the end; a '.' followed by a wildcard
// or ending the pattern also matches the end of the name; a '*' followed by
// a '.' does not run past the name's last dot.  "*" and "*.*" match all.
enum class Token { kLiteral, kStar, kDosStar, kDosQm, kDosDot };

struct Element {
  Token token;
  char c;  // upper-case, for kLiteral
};

std::vector<Element> compilePattern(const char* pattern) {
  std::vector<Element> elements;
  for (const char* p = pattern; *p != '\0'; ++p) {
    char next = p[1];
    if (*p == '*') {
      elements.push_back({next == '.' ? Token::kDosStar : Token::kStar, 0});
    } else if (*p == '?') {
      elements.push_back({Token::kDosQm, 0});
    } else if (*p == '.' && (next == '\0' || next == '*' || next == '?')) {
      elements.push_back({Token::kDosDot, 0});
    } else {
      elements.push_back({Token::kLiteral, upperAscii(*p)});
    }
  }
  return elements;
}

// One step of the matcher: from the name positions in `at`, the positions
// reachable after element e.
void step(const Element& e, const std::string& name, size_t lastDot, const std::vector<char>& at,
          std::vector<char>* next) {
  size_t n = name.size();
  std::fill(next->begin(), next->end(), 0);
  for (size_t i = 0; i <= n; ++i) {
    if (!at[i]) continue;
    switch (e.token) {
      case Token::kLiteral:
        if (i < n && upperAscii(name[i]) == e.c) (*next)[i + 1] = 1;
        break;
      case Token::kStar:
        for (size_t j = i; j <= n; ++j) (*next)[j] = 1;
        return;
      case Token::kDosStar:
        (*next)[i] = 1;
        for (size_t j = i; j < n && j != lastDot; ++j) (*next)[j + 1] = 1;
        break;
      case Token::kDosQm:
        if (i < n && name[i] != '.') (*next)[i + 1] = 1;
        if (i == n || name[i] == '.') (*next)[i] = 1;
        break;
      case Token::kDosDot:
        if (i < n && name[i] == '.') (*next)[i + 1] = 1;
        if (i == n) (*next)[i] = 1;
        break;
    }
  }
}

// ------------------------------------------------------------ searches
// The regular file or the directory a search returned last: its caller
// usually opens it next, from the search's open directory, not along its
// whole path, naming it by the entry's FoundEntry (openNotedDosFile,
// openNotedFile, openNotedDirectory).
struct NotedEntry {
  uint64_t entry = 0;  // the entry's number in its search; 0 for none
  bool taken = false;  // a file opens once through its note
  std::string name;
  std::string hostPath;
  std::string dosPath;     // for openNotedDosFile; empty when it may not be used
  bool exactOnly = false;  // dosPath names it only while exact names are on
  std::string parentPath;  // the host directory it was found in
  // The file opened by its search (kFindOpensFiles), until openNotedDosFile
  // hands it over: -1 for none.
  int fd = -1;
  struct stat st {};

  NotedEntry() = default;
  NotedEntry(const NotedEntry&) = delete;
  NotedEntry& operator=(const NotedEntry&) = delete;
  ~NotedEntry() { forget(); }
  void forget() {
    if (fd >= 0) close(fd);
    fd = -1;
    entry = 0;
  }
};

struct Search {
  std::string dir;  // host directory searched
  // The search pattern's directory text when it is absolute ("X:\...") and resolved
  // exactly (see openNotedDosFile); else empty.
  std::string dosDirectory;
  std::string parent;                // its parent, for ".."
  std::vector<std::string> names;    // matching names in byte order
  std::vector<unsigned char> types;  // their types as the listing gives them
  bool opensFiles = false;           // kFindOpensFiles
  bool notDosNames = false;          // kFindNotDosNames
  bool dosBits = true;               // hidden, system and archive are read
  std::string entryPath;             // host path of the entry being returned
  size_t next = 0;
  uint32_t mayHave = 0;
  uint32_t mustHave = 0;
  // The directory listed, kept open while names remain so each entry is
  // looked up from it rather than along its whole path; -1 when closed.
  int dirFd = -1;
  // Tells this search from a later one in the same slot.
  uint64_t serial = 0;
  uint64_t returned = 0;  // entries returned so far
  // The file it returned last (until it returns another entry) and the
  // directory it returned last: a walk searches each directory it enters
  // twice, for its files and then for its subdirectories.
  NotedEntry file;
  NotedEntry directory;

  Search() = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() { closeDirectory(); }
  void closeDirectory() {
    file.forget();
    directory.forget();
    if (dirFd >= 0) close(dirFd);
    dirFd = -1;
  }
};

struct SearchTable {
  std::mutex mutex;
  std::unique_ptr<Search> slots[kMaxSearches];
};

std::atomic<uint64_t> searchSerials{0};

SearchTable& searchTable() {
  // Never destroyed: a break handler may end the process while another
  // thread still calls the layer.
  static SearchTable& table = *new SearchTable;
  return table;
}

void note(NotedEntry* noted, const Search& search, const std::string& name,
          const std::string& hostPath) {
  noted->forget();
  noted->entry = search.returned;
  noted->taken = false;
  noted->name = name;
  noted->hostPath = hostPath;
  noted->parentPath = search.dir;
  noted->dosPath.clear();
  if (search.dosDirectory.empty() || !namesItself(name)) return;
  noted->exactOnly = !firstOfCaseVariants(name);
  noted->dosPath = search.dosDirectory;
  if (noted->dosPath.back() != '\\') noted->dosPath += '\\';
  noted->dosPath += name;
  if (noted->dosPath.size() > kMaxPath || hostPath.size() > kHostPathMax) noted->dosPath.clear();
}

// The open search found names, with the table locked by the caller; null
// when it has ended (or its slot serves another search now).
Search* searchOf(SearchTable& table, const FoundEntry* found) {
  if (found == nullptr || found->search < 1 || found->search > kMaxSearches) return nullptr;
  Search* search = table.slots[found->search - 1].get();
  if (search == nullptr || search->serial != found->serial || search->dirFd < 0) return nullptr;
  return search;
}

// The note of found among a search's two, when it is still that entry's.
NotedEntry* notedOf(Search* search, const FoundEntry* found, bool directory) {
  if (search == nullptr) return nullptr;
  NotedEntry& noted = directory ? search->directory : search->file;
  return noted.entry != 0 && noted.entry == found->entry && !(!directory && noted.taken) ? &noted
                                                                                       : nullptr;
}

// Whether noted may be taken for the DOS path a caller composed.
bool namedBy(const NotedEntry& noted, const char* dosPath) {
  return !noted.dosPath.empty() && noted.dosPath == dosPath && (!noted.exactOnly || exactNames());
}

constexpr uint32_t kSelectable = kAttrHidden | kAttrSystem | kAttrDirectory;
constexpr uint32_t kMustHaveBits =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;

// Splits spec into its directory part (as a path to resolve) and pattern.
void splitSpec(const char* spec, std::string* dir, std::string* pattern) {
  std::string text = spec;
  const char* separators = text[0] == '/' ? "/" : "\\/";
  size_t cut = text.find_last_of(separators);
  if (cut != std::string::npos) {
    *dir = text.substr(0, cut == 0 || (cut == 2 && text[1] == ':') ? cut + 1 : cut);
    *pattern = text.substr(cut + 1);
  } else if (text.size() >= 2 && text[1] == ':') {
    *dir = text.substr(0, 2);
    *pattern = text.substr(2);
  } else {
    *dir = ".";
    *pattern = text;
  }
}

// Whether an entry of this type can be selected (the type is known without
// a further call on most file systems; DT_UNKNOWN is decided later).
bool wanted(const Search& search, unsigned char type) {
  if (type == DT_UNKNOWN) return true;
  if (type == DT_DIR) return (search.mayHave & kAttrDirectory) != 0;
  return type == DT_REG && (search.mustHave & kAttrDirectory) == 0;
}

// The entries of the directory this thread listed last.  A walk searches
// each directory for its files and then for its subdirectories; the second
// search (directories only) takes the entries from here while the
// directory's identity and change times are those it had when it was read.
// Those times advance once per clock tick, so a directory changed within
// kRacySeconds before it was read (by wallClock, which tests can fix) is
// read again, as is every directory after this layer changed one.
struct RawEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};
struct RawListing {
  bool reusable = false;
  uint64_t generation = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  std::vector<RawEntry> entries;
};
thread_local RawListing lastListing;
std::atomic<uint64_t> listingGeneration{0};
constexpr time_t kRacySeconds = 2;

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool isLastListing(const struct stat& st) {
  const RawListing& last = lastListing;
  return last.reusable && last.generation == listingGeneration.load() && last.dev == st.st_dev &&
         last.ino == st.st_ino && sameTime(last.mtime, st.st_mtim) &&
         sameTime(last.ctime, st.st_ctim);
}

// Reads the entries of dirFd into lastListing; false when it cannot be read.
bool readListing(int dirFd, const struct stat* st) {
  RawListing& last = lastListing;
  last.reusable = false;
  last.entries.clear();
  bool read = forEachEntry(dirFd, [&](const char* name, unsigned char type) {
    last.entries.push_back({name, type});
  });
  if (!read) {
    last.entries.clear();
    return false;
  }
  if (st != nullptr) {
    const int64_t now = wallClock();
    last.reusable = now - st->st_ctim.tv_sec >= kRacySeconds && now - st->st_mtim.tv_sec >= kRacySeconds;
    last.generation = listingGeneration.load();
    last.dev = st->st_dev;
    last.ino = st->st_ino;
    last.mtime = st->st_mtim;
    last.ctime = st->st_ctim;
  }
  return true;
}

// Interrupted rewrites whose files the directory just read holds are
// finished or undone before anything in it is listed; true when that
// changed the directory.
bool settleRewrites(const Search& search) {
  std::vector<std::string> names;
  for (const RawEntry& entry : lastListing.entries) {
    if (entry.name.compare(0, kRewritePrefixLength, kRewritePrefix) == 0) {
      names.push_back(entry.name);
    }
  }
  return !names.empty() && finishRewritesIn(search.dirFd, search.dir, names);
}

// Names of the open directory matching pattern, in byte order; "." and
// ".." when wanted.  An unreadable directory lists nothing.
void listMatches(Search* search, const char* pattern, bool dots) {
  if (search->dirFd < 0) return;
  struct stat st;
  bool known = fstat(search->dirFd, &st) == 0;
  bool directoriesOnly = (search->mustHave & kAttrDirectory) != 0;
  if (!(directoriesOnly && known && isLastListing(st))) {
    if (!readListing(search->dirFd, known ? &st : nullptr)) return;
    if (settleRewrites(*search)) {
      known = fstat(search->dirFd, &st) == 0;
      if (lseek(search->dirFd, 0, SEEK_SET) != 0 ||
          !readListing(search->dirFd, known ? &st : nullptr)) {
        return;
      }
    }
  }
  std::vector<const RawEntry*> matches;
  for (const RawEntry& entry : lastListing.entries) {
    const char* name = entry.name.c_str();
    bool dot = strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
    if ((dot && !dots) || !wanted(*search, entry.type)) continue;
    if ((search->notDosNames || isDosName(name)) && matchPattern(pattern, name)) {
      matches.push_back(&entry);
    }
  }
  // With exact names on, a pattern without wildcards is a name, and the
  // entry it spells byte for byte is the one it names.
  if (exactNames() && strpbrk(pattern, "*?") == nullptr) {
    auto spelled = std::find_if(matches.begin(), matches.end(), [pattern](const RawEntry* entry) {
      return entry->name == pattern;
    });
    if (spelled != matches.end()) matches = {*spelled};
  }
  std::sort(matches.begin(), matches.end(),
            [](const RawEntry* a, const RawEntry* b) { return a->name < b->name; });
  for (const RawEntry* entry : matches) {
    search->names.push_back(entry->name);
    search->types.push_back(entry->type);
  }
  if (directoriesOnly) lastListing.reusable = false;  // the walk's second search is the last
}

bool selected(const Search& search, uint32_t attributes) {
  if ((attributes & search.mustHave) != search.mustHave) return false;
  return (attributes & kSelectable & ~search.mayHave) == 0;
}

// The next selected entry of search into out; kErrNoMoreFiles at the end.
int nextEntry(Search* search, FindData* out) {
  while (search->next < search->names.size()) {
    const std::string& name = search->names[search->next++];
    bool dot = name == "." || name == "..";
    bool dosName = isDosName(name.c_str());
    // Built in a buffer kept by the search: no allocation per entry.
    std::string& path = search->entryPath;
    if (dot) {
      path = name == "." ? search->dir : search->parent;
    } else {
      path = search->dir;
      if (search->dir != "/") path += '/';
      path += name;
    }
    PathInfo info;
    // "." and ".." too are looked up from the open directory (it was opened
    // without following links, so its ".." is the parent searched for).  A
    // regular file the caller will read is opened now when it can be taken
    // over (see openNotedDosFile).
    int heldFd = -1;
    struct stat held {};
    bool open = search->opensFiles && dosName && !dot &&
                search->types[search->next - 1] == DT_REG && !search->dosDirectory.empty() &&
                namesItself(name);
    int rc = open ? openEntryAt(search->dirFd, name.c_str(), path, &info, &heldFd, &held,
                                search->dosBits)
                  : statEntryAt(search->dirFd, name.c_str(), path, &info, search->dosBits);
    if (rc != kOk || !selected(*search, info.attributes)) {
      if (heldFd >= 0) close(heldFd);
      continue;
    }
    ++search->returned;
    search->file.forget();
    if (!dot && dosName)
      note((info.attributes & kAttrDirectory) != 0 ? &search->directory : &search->file, *search,
           name, path);
    if (!dosName) info.attributes |= kAttrNotDosName;
    if (heldFd >= 0) {
      search->file.fd = heldFd;
      search->file.st = held;
    }
    *out = FindData();
    out->found = FoundEntry{0, search->serial, search->returned};
    memcpy(out->name, name.c_str(), name.size() + 1);
    out->size = info.size;
    out->attributes = info.attributes;
    out->lastWrite = info.lastWrite;
    out->lastAccess = info.lastAccess;
    out->created = info.created;
    out->fileSystem = info.fileSystem;
    out->exact = info.exact;
    return kOk;
  }
  search->closeDirectory();
  return kErrNoMoreFiles;
}

// Where a search looks: the host directory and its parent, whether it is
// below a drive's root, and whether its text resolved exactly.
struct Searched {
  std::string dir, parent;
  bool belowRoot = false;
  bool exact = false;
};

// The directory found names, named by the DOS path its caller composed
// (see openNotedDosFile), opened from its search without resolving the
// text; -1 when it is not that one.
int openNotedDosDirectory(const FoundEntry* found, const std::string& dirText, Searched* where) {
  SearchTable& table = searchTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Search* search = searchOf(table, found);
  const NotedEntry* noted = notedOf(search, found, true);
  if (noted == nullptr || !namedBy(*noted, dirText.c_str())) return -1;
  int fd = openNoLinksAt(search->dirFd, noted->name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  *where = Searched{noted->hostPath, noted->parentPath, true, true};
  return fd;
}

// A directory opened for reading whose entries may not be looked up (no
// search permission) is as unreadable as one that cannot be opened.
int searchable(int dirFd) {
  if (faccessat(dirFd, ".", X_OK, AT_EACCESS) == 0 || errno != EACCES) return kOk;
  return kErrAccessDenied;
}

// Resolves the directory part of a search and opens it; kErrAccessDenied
// when it may not be read or searched.
int openSearched(const std::string& dirText, Searched* where, int* dirFd,
                 const FoundEntry* found) {
  *dirFd = openNotedDosDirectory(found, dirText, where);
  if (*dirFd >= 0) return searchable(*dirFd);
  Resolved r;
  *dirFd = openExactDirectory(dirText.c_str(), &r, found);
  where->exact = *dirFd >= 0;
  if (*dirFd < 0) {
    int rc = resolvePath(dirText.c_str(), &r);
    if (rc != kOk) return rc;
    if (r.exists != Exists::kYes || r.kind != Kind::kDirectory) return kErrPathNotFound;
    *dirFd = openNoAccessTime(r.host().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*dirFd < 0) return errno == EACCES ? kErrAccessDenied : kErrPathNotFound;
  }
  where->dir = r.host();
  where->parent = r.hostParent();
  where->belowRoot = !r.components.empty();
  return searchable(*dirFd);
}

int storeSearch(std::unique_ptr<Search> search, FindHandle* handle) {
  SearchTable& table = searchTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (int i = 0; i < kMaxSearches; ++i) {
    if (table.slots[i] == nullptr) {
      table.slots[i] = std::move(search);
      *handle = i + 1;
      return kOk;
    }
  }
  return kErrNoMoreSearchHandles;
}

}  // namespace

void forgetSearchListings() {
  ++listingGeneration;
}

int openNotedFile(const FoundEntry* found, const std::string& hostPath, int flags, bool* seen) {
  *seen = false;
  SearchTable& table = searchTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Search* search = searchOf(table, found);
  NotedEntry* noted = notedOf(search, found, false);
  if (noted == nullptr || noted->hostPath != hostPath) return -1;
  *seen = true;
  noted->taken = true;
  return openNoLinksAt(search->dirFd, noted->name.c_str(), flags);
}

int openNotedDosFile(const FoundEntry* found, const char* dosPath, int flags, bool* seen,
                     struct stat* st) {
  *seen = false;
  SearchTable& table = searchTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Search* search = searchOf(table, found);
  NotedEntry* noted = notedOf(search, found, false);
  if (noted == nullptr || !namedBy(*noted, dosPath)) return -1;
  *seen = true;
  noted->taken = true;
  if (noted->fd >= 0 && flags == kHeldFileFlags) {
    // Opened by the search with these flags: handed over as it is.
    int fd = noted->fd;
    *st = noted->st;
    noted->fd = -1;
    return fd;
  }
  st->st_mode = 0;  // not known: the caller checks the open file
  return openNoLinksAt(search->dirFd, noted->name.c_str(), flags);
}

bool isNotedDirectory(const FoundEntry* found, const char* dosPath) {
  SearchTable& table = searchTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Search* search = searchOf(table, found);
  const NotedEntry* noted = notedOf(search, found, true);
  if (noted == nullptr || !namedBy(*noted, dosPath)) return false;
  struct stat st;
  return fstatat(search->dirFd, noted->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

int openNotedDirectory(const FoundEntry* found, const std::string& hostPath, bool* seen) {
  *seen = false;
  SearchTable& table = searchTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  Search* search = searchOf(table, found);
  const NotedEntry* noted = notedOf(search, found, true);
  if (noted == nullptr || noted->hostPath != hostPath) return -1;
  *seen = true;
  return openNoLinksAt(search->dirFd, noted->name.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool matchPattern(const char* pattern, const char* name) {
  if (strcmp(pattern, "*") == 0 || strcmp(pattern, "*.*") == 0) return true;
  std::string text = name;
  size_t lastDot = text.rfind('.');
  std::vector<char> at(text.size() + 1, 0), next(text.size() + 1, 0);
  at[0] = 1;
  for (const Element& e : compilePattern(pattern)) {
    step(e, text, lastDot, at, &next);
    at.swap(next);
  }
  return at[text.size()] != 0;
}

}  // namespace detail

using namespace detail;

int findFirst(const char* spec, uint32_t selection, FindHandle* handle, FindData* out,
              const FoundEntry* directory) {
  if (spec == nullptr || spec[0] == '\0' || handle == nullptr || out == nullptr) {
    return kErrInvalidParameter;
  }
  if (strnlen(spec, kMaxPath + 1) > kMaxPath) return kErrFilenameTooLong;
  std::string dirText, pattern;
  splitSpec(spec, &dirText, &pattern);
  if (pattern.size() > 255) return kErrFilenameTooLong;
  auto search = std::make_unique<Search>();
  search->serial = ++searchSerials;
  Searched where;
  int rc = openSearched(dirText, &where, &search->dirFd, directory);
  if (rc != kOk) return rc;
  if (pattern.empty()) return kErrNoMoreFiles;
  bool absolute = dirText.size() >= 3 && dirText[1] == ':' && dirText[2] == '\\';
  if (where.exact && absolute) search->dosDirectory = dirText;
  search->opensFiles = (selection & kFindOpensFiles) != 0;
  search->notDosNames = (selection & kFindNotDosNames) != 0;
  search->dir = std::move(where.dir);
  search->parent = std::move(where.parent);
  search->mustHave = (selection >> 8) & kMustHaveBits;
  search->mayHave = (selection & kSelectable) | search->mustHave;
  // The bits are skipped only where they cannot change what is selected.
  constexpr uint32_t kDosBits = kAttrHidden | kAttrSystem | kAttrArchive;
  search->dosBits = (selection & kFindNoDosAttributes) == 0 || (search->mustHave & kDosBits) != 0 ||
                    (search->mayHave & (kAttrHidden | kAttrSystem)) != (kAttrHidden | kAttrSystem);
  bool dots = where.belowRoot && (search->mayHave & kAttrDirectory) != 0;
  listMatches(search.get(), pattern.c_str(), dots);
  rc = nextEntry(search.get(), out);
  if (rc != kOk) return rc;
  rc = storeSearch(std::move(search), handle);
  if (rc == kOk) out->found.search = *handle;
  return rc;
}

int findNext(FindHandle handle, FindData* out) {
  SearchTable& table = searchTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (handle < 1 || handle > kMaxSearches || table.slots[handle - 1] == nullptr) {
    return kErrInvalidHandle;
  }
  if (out == nullptr) return kErrInvalidParameter;
  Search* search = table.slots[handle - 1].get();
  int rc = nextEntry(search, out);
  if (rc == kOk) out->found.search = handle;
  return rc;
}

int findClose(FindHandle handle) {
  SearchTable& table = searchTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (handle < 1 || handle > kMaxSearches || table.slots[handle - 1] == nullptr) {
    return kErrInvalidHandle;
  }
  table.slots[handle - 1].reset();
  return kOk;
}

}  // namespace host
