// Shared pieces of the host layer's implementation (not for the programs).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"

namespace host::detail {

// Longest host path handled (Linux PATH_MAX includes the terminator).
inline constexpr size_t kHostPathMax = 4095;
// Open files at a time; DOS programs keep a handful, the scanners fewer than 10.
inline constexpr int kMaxOpenFiles = 256;
// Open searches at a time; the walker keeps one per directory level, and a
// 511-character path has at most 255 levels.
inline constexpr int kMaxSearches = 512;
// Directory listings kept for case-insensitive lookups (a walk revisits the
// directory it is in and its parents).
inline constexpr size_t kDirCacheSize = 16;
// Drive numbers 1 (A) to 26 (Z).
inline constexpr int kDriveCount = 26;
// Physical disks 1..24 (C: to Z: can stand for them).
inline constexpr int kMaxDisks = 24;
inline constexpr uint32_t kSectorSize = 512;

// One mapped drive, as VELTRA_DRIVES gives it.
struct Drive {
  bool present = false;
  std::string dir;  // host directory, canonical, no trailing '/' except "/"
  bool network = false;
  bool readOnly = false;
  std::string label;             // volume label, "" for none
  std::string image;             // host path of the volume image, "" for none
  int partition = 0;             // part=N: the volume is partition N (1-4) of a disk image
  std::vector<std::string> cwd;  // current directory, host-cased components
};

// Copies drive d (1..26) out of the map; false when it is not mapped.
bool driveSnapshot(int d, Drive* out);
// Copies only the parts of drive d a path lookup needs (each may be null);
// false when it is not mapped.
bool driveRoot(int d, std::string* dir, bool* readOnly, std::vector<std::string>* cwd);
// Host path of the volume image of drive d, "" when none (and readOnly, and
// the partition of the image that holds the volume, 0 for the whole image).
std::string driveImage(int d, bool* readOnly, int* partition = nullptr);
// Drive whose directory is the longest prefix of hostComponents (a
// normalised absolute host path split at '/'); 0 when none.  rest gets
// the number of leading components that belong to the drive directory.
int driveOfHost(const std::vector<std::string>& hostComponents, size_t* prefixLength);
// Sets drive d's current directory.
void setDriveCwd(int d, const std::vector<std::string>& components);
// Re-reads VELTRA_DISKS (called by reloadDriveMap).
void reloadDisks();

// Splits a ';'-separated configuration list and hands each non-empty entry
// to parse; an entry it refuses is reported once on stderr and ignored.
void parseEntryList(const char* variable, const char* text,
                    const std::function<bool(const std::string& entry)>& parse);

// ------------------------------------------------------------ paths
// A DOS path taken apart: drive (0 for a host path under no drive) and the
// components below the drive's root (or below "/"), "." and ".." resolved.
struct ParsedPath {
  int drive = 0;
  std::vector<std::string> components;
};
int parsePath(const char* text, ParsedPath* out);

enum class Exists { kYes, kLastMissing, kParentMissing };
enum class Kind { kNone, kFile, kDirectory };
// A parsed path matched against the host tree: existing components carry
// their host names (first case variant in byte order), missing ones stay as
// typed.  Only regular files and directories exist; nothing is followed.
struct Resolved {
  int drive = 0;
  bool readOnly = false;  // on a write-protected drive
  std::vector<std::string> components;
  std::string root;  // host directory of the drive, or "/"
  Exists exists = Exists::kYes;
  Kind kind = Kind::kNone;  // of the last component when it exists
  std::string host() const;
  std::string dos() const;
  std::string hostParent() const;
};
int resolvePath(const char* text, Resolved* out);
// Opens an existing regular file in one step when the path's names are the
// host's own and no case variant can come before them (no lower-case
// letter, or a host path, which names its file exactly); links are refused
// at every component, and only a regular file is ever opened.  The
// descriptor (flags plus O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) and its stat,
// or -1 when resolvePath must decide: missing, another case, a link, not a
// regular file, no openat2.
// found: the entry a search returned for the file, or null.
int openExactPath(const char* text, int flags, struct stat* st, const FoundEntry* found);
// Opens the directory a path names the way openExactPath opens a file (for
// reading, never through a link) and resolves the path into *resolved; -1
// when resolvePath must decide.  found: as for openExactPath.
int openExactDirectory(const char* text, Resolved* resolved, const FoundEntry* found);
// openat2 of path relative to dirFd (AT_FDCWD or beneath it) refusing links
// at every component; -1 on failure or without openat2.  A read-only open
// leaves access times alone (noAccessTime).
int openNoLinksAt(int dirFd, const char* path, int flags);
// Read-only opens leave access times as they were: flags get O_NOATIME
// while the kernel has not refused it (it allows it to a file's owner and
// to a process that may change any file's times).  After the first refusal
// the process opens without it, so other users' files cost one extra open
// at most, and nothing is asked to find out.
int noAccessTime(int flags);
// After an open with tried = noAccessTime(flags) failed: true when
// O_NOATIME was the reason (it is not asked for again), so the caller
// opens again with flags.
bool accessTimeRefused(int tried);
// open(2) of path with noAccessTime and that fallback.
int openNoAccessTime(const char* path, int flags);
// When found is the entry a search has just returned, the regular file at
// hostPath (*seen), opens it from that search's open directory with
// openNoLinksAt, so its type need not be checked before the open; -1 when
// the open fails.  *seen false: no such entry, nothing opened.  The entry
// is taken: it opens no second time.
int openNotedFile(const FoundEntry* found, const std::string& hostPath, int flags, bool* seen);
// The same by the DOS path the caller composes from the search's own
// absolute directory text and the name returned ("C:\DIR" + "\" + NAME),
// taken only where resolvePath would resolve that text to the same file (the
// directory resolved exactly, the name has no lower-case letter).  No parse,
// no resolution; a text that does not match leaves the note in place.
// A file the search opened itself (kFindOpensFiles, with kHeldFileFlags) is
// handed over when flags are those, with its type, identity and size in
// *st; otherwise st->st_mode is 0 and the caller checks the file it gets.
int openNotedDosFile(const FoundEntry* found, const char* dosPath, int flags, bool* seen,
                     struct stat* st);
inline constexpr int kHeldFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Whether a name comes first in byte order among its case variants (it has
// no lower-case letter).
bool firstOfCaseVariants(const std::string& name);
// Whether exact names are on for this thread (setExactNames).
bool exactNames();
// Whether resolvePath picks a name for its own spelling among its case
// variants: it is the first of them, or exact names are on.
bool namesItself(const std::string& name);
// The same for a directory a search returned (opened for reading with
// O_DIRECTORY); it stays noted while its search returns no other directory.
int openNotedDirectory(const FoundEntry* found, const std::string& hostPath, bool* seen);
// Whether dosPath is the DOS path of the directory found names, composed
// as for openNotedDosFile, and a directory is still there (one look from
// the search's open directory).  The path's own components are then its
// host names.
bool isNotedDirectory(const FoundEntry* found, const char* dosPath);
// Calls visit(name, type) for each entry of the open directory dirFd, "."
// and ".." included (type DT_UNKNOWN when the file system does not say);
// false when the directory cannot be read.
bool forEachEntry(int dirFd,
                  const std::function<void(const char* name, unsigned char type)>& visit);
// resolvePath's result as an OS/2-style code for a call that needs the
// object to exist: kOk, kErrFileNotFound or kErrPathNotFound.
int requireExisting(const Resolved& r);
// Forgets cached directory listings (after this layer changed a directory);
// forgetSearchListings, the one a walk's second search of a directory reuses.
void forgetListings();
void forgetSearchListings();
// Case-insensitive lookup of name in hostDir; true with the host name and
// kind of the first matching regular file or directory in byte order.
bool lookupName(const std::string& hostDir, const std::string& name, std::string* hostName,
                Kind* kind);
// A host name that can be a DOS name (no '\\' or ':').
bool isDosName(const char* name);
char upperAscii(char c);
// Copies text with its terminator into out; kErrFilenameTooLong when it does
// not fit.
int copyOut(const std::string& text, char* out, size_t outSize);

// ---------------------------------------------------- info and errors
// errno of a failed call as a result code.
int resultOfErrno(int error, int notFound = kErrFileNotFound);
// Stamps of seconds since 1970 in local time at two-second resolution.
FileTime toFileTime(time_t seconds);
// Back to seconds since 1970; -1 for an invalid stamp.
time_t fromFileTime(const FileTime& t);
// Attributes, size and stamps of an existing file or directory (no link is
// followed); kErrFileNotFound for anything else.
int statEntry(const std::string& hostPathText, PathInfo* info);
// The same for the entry name of the open directory dirFd, whose host path
// is hostPathText (the extended attribute too is read from dirFd when the
// kernel allows it; without dosBits it is not read and counts as 0).
int statEntryAt(int dirFd, const char* name, const std::string& hostPathText, PathInfo* info,
                bool dosBits = true);
// statEntryAt for a regular file the caller is about to read: opens it
// first (for reading, never through a link, not blocking) and takes its
// information from the open file, which *fdOut then holds (with its type,
// identity and size in *st).  When it cannot be opened or is not a regular
// file, *fdOut is -1 and the result is statEntryAt's.
int openEntryAt(int dirFd, const char* name, const std::string& hostPathText, PathInfo* info,
                int* fdOut, struct stat* st, bool dosBits = true);
// Whether name matches pattern the way OS/2 matches '*' and '?'.
bool matchPattern(const char* pattern, const char* name);
// Hidden/system/archive bits from user.DOSATTRIB (0 when absent).
uint32_t readDosAttrib(const char* hostPathText);
// The same for the entry name of the open directory dirFd (AT_FDCWD: name is
// a path), read from the directory where the kernel allows it.
uint32_t readDosAttribAt(int dirFd, const char* name, const char* hostPathText);
// Whether an open handle of this layer refers to the file (dev, ino).
bool fileIsOpen(dev_t dev, ino_t ino);

// ------------------------------------------------- rewrites (rewrite.cpp)
// Name of the files a rewrite keeps beside the file it changes: the new
// contents before they are renamed over it, or the kept copy of a file
// rewritten in place.  Only a marked file of this name is one.
inline constexpr char kRewritePrefix[] = ".veltra-rewrite.";
inline constexpr size_t kRewritePrefixLength = sizeof kRewritePrefix - 1;
// Finishes or undoes the interrupted rewrites whose marked files are among
// names in the open directory dirFd (host path dirPath), reporting each on
// stderr; true when the directory changed.
bool finishRewritesIn(int dirFd, const std::string& dirPath, const std::vector<std::string>& names);
// Adds an open regular file to the table of handles (share modes checked).
int adoptFile(int fd, const struct stat& st, Access access, Share share, FileHandle* handle);

}  // namespace host::detail
