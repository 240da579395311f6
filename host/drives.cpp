// The drive map (VELTRA_DRIVES), drive queries, the current drive and the
// per-drive current directories.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/internal.h"

namespace host {
namespace detail {
namespace {

// One mutex guards every field. Drives are indexed by letter number (A = 1, C = 3), and slot 0 is
// unused. The loaded flag makes the first locked access parse the environment.
struct DriveMap {
  std::mutex mutex;
  bool loaded = false;
  Drive drives[kDriveCount + 1];  // index 1..26
  int current = 3;
  std::string firstMalformed;  // the first entry ignored, or empty
};

DriveMap& driveMap() {
  // Never destroyed: a break handler may end the process while another
  // thread still calls the layer.
  static DriveMap& map = *new DriveMap;
  return map;
}

// Normalises lexically without touching the file system. Empty parts and "." are dropped, and ".."
// pops but never goes above the root, so "/a/./b/../c//" gives {a, c}. The <= bound makes the part
// after the last slash count.
std::vector<std::string> splitHost(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  return parts;
}

// An empty list joins to "/", so the root survives a round trip through splitHost.
std::string joinHost(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

// The drive directory as the system sees it (symbolic links of the
// configuration resolved, so the working directory can be matched).
std::string canonicalDir(const std::string& dir) {
  // When realpath fails, for example on a directory that does not exist yet, the drive still loads
  // with the lexically normalised path.
  char* real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) return joinHost(splitHost(dir));
  std::string result = real;
  free(real);
  return result;
}

// An unknown flag returns false, which makes the whole entry malformed. image= needs an absolute
// path with at least one character after '/', and part= takes exactly one digit from 1 to 4.
bool parseFlag(const std::string& flag, Drive* drive) {
  if (flag == "net") {
    drive->network = true;
  } else if (flag == "ro") {
    drive->readOnly = true;
  } else if (flag.rfind("label=", 0) == 0) {
    drive->label = flag.substr(6);
  } else if (flag.rfind("image=", 0) == 0 && flag.size() > 7 && flag[6] == '/') {
    drive->image = flag.substr(6);
  } else if (flag.size() == 6 && flag.rfind("part=", 0) == 0 && flag[5] >= '1' && flag[5] <= '4') {
    drive->partition = flag[5] - '0';
  } else {
    return false;
  }
  return true;
}

// "X=/dir[,flag...]" into drives; false when malformed.
bool parseDriveEntry(const std::string& entry, Drive* drives) {
  // "X=/" is the shortest entry. A letter of either case maps to 1..26, so 'd' becomes 4.
  if (entry.size() < 3 || entry[1] != '=' || !isalpha(static_cast<unsigned char>(entry[0]))) {
    return false;
  }
  int letter = upperAscii(entry[0]) - 'A' + 1;
  // The first entry for a letter wins; later ones are reported as malformed.
  if (drives[letter].present) return false;  // a second entry for the letter
  Drive drive;
  size_t at = 2;
  size_t comma = entry.find(',', at);
  std::string dir = entry.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
  if (dir.empty() || dir[0] != '/') return false;
  while (comma != std::string::npos) {
    at = comma + 1;
    comma = entry.find(',', at);
    std::string flag =
        entry.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!parseFlag(flag, &drive)) return false;
  }
  // The drive is stored only after every flag has parsed, so a rejected entry leaves no partial
  // drive behind.
  drive.present = true;
  drive.dir = canonicalDir(dir);
  drives[letter] = drive;
  return true;
}

// Clears every drive first, so a reload drops removed entries. Only an unset variable gives the
// default C: at "/"; a set but empty variable maps no drive.
void parseDrives(DriveMap& map) {
  for (Drive& drive : map.drives) drive = Drive();
  map.firstMalformed.clear();
  const char* text = getenv("VELTRA_DRIVES");
  if (text == nullptr) {
    map.drives[3].present = true;
    map.drives[3].dir = "/";
    return;
  }
  parseEntryList("VELTRA_DRIVES", text, [&map](const std::string& entry) {
    bool parsed = parseDriveEntry(entry, map.drives);
    if (!parsed && map.firstMalformed.empty()) map.firstMalformed = entry;
    return parsed;
  });
}

// Picks the drive whose directory is the longest component prefix of parts; the caller holds the
// mutex. With C=/home and D=/home/u/src, /home/u/src/x gives D with prefix 3. On equal lengths the
// lower letter wins, and with no match it returns 0 and prefix 0.
int driveOfHostLocked(DriveMap& map, const std::vector<std::string>& parts, size_t* prefix) {
  int best = 0;
  size_t bestLength = 0;
  for (int d = 1; d <= kDriveCount; ++d) {
    if (!map.drives[d].present) continue;
    std::vector<std::string> dir = splitHost(map.drives[d].dir);
    if (dir.size() > parts.size() || (best != 0 && dir.size() <= bestLength)) continue;
    bool match = true;
    for (size_t i = 0; i < dir.size() && match; ++i) match = dir[i] == parts[i];
    if (match) {
      best = d;
      bestLength = dir.size();
    }
  }
  *prefix = bestLength;
  return best;
}

// The current drive and its directory start from the working directory.
void placeWorkingDirectory(DriveMap& map) {
  // The working directory becomes the current drive and cwd only when the components below the
  // drive root are all DOS names. Otherwise C: is used if present, then the lowest present letter,
  // and finally 3 even with no drive mapped.
  map.current = 0;
  char buffer[kHostPathMax + 1];
  if (getcwd(buffer, sizeof buffer) != nullptr) {
    std::vector<std::string> parts = splitHost(buffer);
    size_t prefix = 0;
    int d = driveOfHostLocked(map, parts, &prefix);
    bool dosNames = true;
    for (size_t i = prefix; i < parts.size(); ++i)
      dosNames = dosNames && isDosName(parts[i].c_str());
    if (d != 0 && dosNames) {
      map.current = d;
      map.drives[d].cwd.assign(parts.begin() + static_cast<long>(prefix), parts.end());
    }
  }
  if (map.current == 0) map.current = map.drives[3].present ? 3 : 0;
  for (int d = 1; d <= kDriveCount && map.current == 0; ++d) {
    if (map.drives[d].present) map.current = d;
  }
  if (map.current == 0) map.current = 3;
}

// Every caller in this file already holds map.mutex.
DriveMap& loadedMap() {
  DriveMap& map = driveMap();
  if (!map.loaded) {
    parseDrives(map);
    placeWorkingDirectory(map);
    map.loaded = true;
  }
  return map;
}

bool validDrive(int d) {
  return d >= 1 && d <= kDriveCount;
}

}  // namespace

// Splits on ';' and skips empty entries, so "C=/a;;D=/b" gives two entries. Each rejected entry is
// reported on stderr under the variable's name.
void parseEntryList(const char* variable, const char* text,
                    const std::function<bool(const std::string& entry)>& parse) {
  std::string list = text;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(at, end - at);
    if (!entry.empty() && !parse(entry)) {
      fprintf(stderr, "%s: ignoring malformed entry \"%s\"\n", variable, entry.c_str());
    }
    at = end + 1;
  }
}

// Copies the drive under the lock, so callers can read its fields after the lock is released.
bool driveSnapshot(int d, Drive* out) {
  if (!validDrive(d)) return false;
  DriveMap& map = driveMap();
  std::lock_guard<std::mutex> lock(map.mutex);
  const Drive& drive = loadedMap().drives[d];
  if (!drive.present) return false;
  *out = drive;
  return true;
}

// Any null output is skipped, which lets driveExists ask only whether the drive is present.
bool driveRoot(int d, std::string* dir, bool* readOnly, std::vector<std::string>* cwd) {
  if (!validDrive(d)) return false;
  DriveMap& map = driveMap();
  std::lock_guard<std::mutex> lock(map.mutex);
  const Drive& drive = loadedMap().drives[d];
  if (!drive.present) return false;
  if (dir != nullptr) *dir = drive.dir;
  if (readOnly != nullptr) *readOnly = drive.readOnly;
  if (cwd != nullptr) *cwd = drive.cwd;
  return true;
}

// An empty result means either no such drive or a drive without an image. readOnly is written
// unconditionally on success; partition is optional.
std::string driveImage(int d, bool* readOnly, int* partition) {
  Drive drive;
  if (!driveSnapshot(d, &drive)) return "";
  *readOnly = drive.readOnly;
  if (partition != nullptr) *partition = drive.partition;
  return drive.image;
}

int driveOfHost(const std::vector<std::string>& hostComponents, size_t* prefixLength) {
  DriveMap& map = driveMap();
  std::lock_guard<std::mutex> lock(map.mutex);
  return driveOfHostLocked(loadedMap(), hostComponents, prefixLength);
}

// Has no validDrive check, so d must already be 1..26. A drive that is not present is ignored.
void setDriveCwd(int d, const std::vector<std::string>& components) {
  DriveMap& map = driveMap();
  std::lock_guard<std::mutex> lock(map.mutex);
  Drive& drive = loadedMap().drives[d];
  if (drive.present) drive.cwd = components;
}

}  // namespace detail

using namespace detail;

bool driveExists(int drive) {
  return driveRoot(drive, nullptr, nullptr, nullptr);
}

bool driveIsNetwork(int drive) {
  Drive d;
  return driveSnapshot(drive, &d) && d.network;
}

// The drive's ro flag, or a file system mounted read-only.  A directory the
// user may not write is not a write-protected disk: writing there fails
// file by file, as on a network share.
bool driveIsWriteProtected(int drive) {
  Drive d;
  if (!driveSnapshot(drive, &d)) return false;
  struct statvfs fs;
  // A failing statvfs counts as writable.
  return d.readOnly || (statvfs(d.dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0);
}

// out is emptied even when the drive is missing. A long label is cut to outSize - 1 bytes and
// always terminated.
bool driveLabel(int drive, char* out, size_t outSize) {
  if (outSize > 0) out[0] = '\0';
  Drive d;
  if (!driveSnapshot(drive, &d)) return false;
  if (outSize > 0) {
    size_t n = d.label.size() < outSize - 1 ? d.label.size() : outSize - 1;
    memcpy(out, d.label.data(), n);
    out[n] = '\0';
  }
  return true;
}

// Copies the entry under the lock and formats it outside, truncating it as driveLabel does.
bool malformedDriveEntry(char* out, size_t outSize) {
  std::string entry;
  {
    DriveMap& map = driveMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    entry = loadedMap().firstMalformed;
  }
  if (entry.empty()) return false;
  if (outSize > 0) {
    size_t n = entry.size() < outSize - 1 ? entry.size() : outSize - 1;
    memcpy(out, entry.data(), n);
    out[n] = '\0';
  }
  return true;
}

// Clearing loaded and calling loadedMap under one lock re-reads the variable and resets the
// current drive and every cwd. Listings and disks are refreshed after the lock is released.
void reloadDriveMap() {
  {
    DriveMap& map = driveMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    map.loaded = false;
    loadedMap();
  }
  forgetListings();
  reloadDisks();
}

int currentDrive() {
  DriveMap& map = driveMap();
  std::lock_guard<std::mutex> lock(map.mutex);
  return loadedMap().current;
}

int setCurrentDrive(int drive) {
  if (!driveExists(drive)) return kErrInvalidDrive;
  DriveMap& map = driveMap();
  std::lock_guard<std::mutex> lock(map.mutex);
  loadedMap().current = drive;
  return kOk;
}

// Drive 0 means the current drive. The cwd is joined with backslashes and no leading one, so
// {GAMES, DOOM} gives "GAMES\DOOM" and the root gives "".
int currentDirectory(int drive, char* out, size_t outSize) {
  Drive d;
  if (!driveSnapshot(drive == 0 ? currentDrive() : drive, &d)) return kErrInvalidDrive;
  std::string text;
  for (const std::string& part : d.cwd) text += (text.empty() ? "" : "\\") + part;
  return copyOut(text, out, outSize);
}

int changeDirectory(const char* dosPath, const FoundEntry* directory) {
  // A walk enters the directory its search has just returned without
  // resolving the path again.
  ParsedPath parsed;
  // The shortcut needs an explicit drive in the path, since parsed.drive 0 falls through to full
  // resolution.
  if (isNotedDirectory(directory, dosPath) && parsePath(dosPath, &parsed) == kOk &&
      parsed.drive != 0) {
    setDriveCwd(parsed.drive, parsed.components);
    return kOk;
  }
  Resolved r;
  int rc = resolvePath(dosPath, &r);
  if (rc != kOk) return rc;
  // Only an existing directory on a mapped drive is accepted. A missing path, a file or an
  // unmapped drive all report path not found.
  if (r.drive == 0 || r.exists != Exists::kYes || r.kind != Kind::kDirectory) {
    return kErrPathNotFound;
  }
  setDriveCwd(r.drive, r.components);
  return kOk;
}

}  // namespace host
