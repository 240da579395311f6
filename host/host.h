// The host layer: the system services both scanners use, on Linux.
//
// Drives, DOS paths, directory searches, attributes, time stamps, files,
// physical disks and volume images, keys, beeps, signals and clocks.  The
// programs above never call POSIX for these; they call this layer, which
// answers with the result codes the programs were written against (below),
// so "not found", "no more files" and "access denied" keep their meaning.
// See host/README.md for the mapping decisions.
//
// Path arguments: "X:\DIR\NAME" or "X:/DIR/NAME", "X:REL" (against X:'s
// current directory), "\DIR" (root of the current drive), "REL" (against
// the current drive's current directory), or a host path beginning with '/'
// (a Linux path: under a mapped drive it means that drive's file; under
// none it is used as it stands, and results name it the same way).  The
// layer is safe to call from the main thread and the worker at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace host {

// ---------------------------------------------------------------- results
// Result codes of the services.  0 is success; the others keep the numbers
// the scanners' error handling was written for.
enum Result : int {
  kOk = 0,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrInvalidDrive = 15,
  kErrNoMoreFiles = 18,
  kErrNotSameDevice = 17,  // a move between two drives
  kErrWriteProtect = 19,
  kErrNotReady = 21,
  kErrSeek = 25,
  kErrSectorNotFound = 27,
  kErrWriteFault = 29,
  kErrReadFault = 30,
  kErrSharingViolation = 32,
  kErrHandleEof = 38,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrBufferOverflow = 111,
  kErrNoMoreSearchHandles = 113,
  kErrInvalidName = 123,
  kErrFilenameTooLong = 206,  // a path longer than the caller's buffer
  kErrDirectory = 267,
};

// Longest DOS path the services accept or return, terminator excluded.
inline constexpr size_t kMaxPath = 511;

// ------------------------------------------------------------ time stamps
// A time stamp at DOS resolution, in local time (second is always even).
struct FileTime {
  uint16_t year = 0;  // full year, 1980..2107
  uint8_t month = 0;  // 1..12
  uint8_t day = 0;    // 1..31
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;  // 0..58
};

// ------------------------------------------------------------- attributes
enum Attribute : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  // In a search's selection: only entries that have every must-have bit.
  // kMustHaveDirectory selects directories only.
  kMustHaveDirectory = 0x1000,
  // In a search's selection: the caller reads most files it is given, at
  // once, by the path it composes from the pattern's absolute directory and the
  // name.  The search then opens each regular file as it looks it up, and
  // openFoundFile of the entry and that path takes the open file over.
  kFindOpensFiles = 0x10000000,
  // In a search's selection: entries whose host names cannot be DOS names
  // (they hold '\\' or ':') are returned too, marked kAttrNotDosName, so a
  // walk can report them.  No DOS path may be composed from such a name.
  kFindNotDosNames = 0x20000000,
  kAttrNotDosName = 0x40000000,
  // In a search's selection: the caller selects hidden and system entries
  // too and never reads those bits, nor archive: they are not looked up (a
  // found entry's attributes hold read-only and directory only).
  kFindNoDosAttributes = 0x08000000,
};

// An entry a search has just returned, named for the call that uses it
// next (FindData::found): openFoundFile, findFirst and changeDirectory take
// that entry from the search's open directory instead of looking its path
// up again, when the path they are given is the one composed for it (the
// search's absolute directory and the name).  A token of an entry the
// search has passed, or of a search that has ended, is ignored: the path
// is then looked up as usual.  A file is taken once; a directory stays
// while its search returns no other directory.
struct FoundEntry {
  int search = 0;       // the search's handle (FindHandle)
  uint64_t serial = 0;  // the search's own number, as its handle may be used again
  uint64_t entry = 0;   // the entry's number in the search; 0 for none
};

// ----------------------------------------------------------------- drives
// Drive numbers: 1 = A, 2 = B, 3 = C, ... 26 = Z.
// The drive number of a drive letter (either case); 0 for anything else.
inline int driveOfLetter(char letter) {
  char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
  return upper >= 'A' && upper <= 'Z' ? upper - 'A' + 1 : 0;
}

bool driveExists(int drive);
bool driveIsNetwork(int drive);
bool driveIsWriteProtected(int drive);
// Copies the volume label (empty when none) into out; false when no drive.
bool driveLabel(int drive, char* out, size_t outSize);
// The first entry of VELTRA_DRIVES that was ignored as malformed (copied
// into out, cut to fit), so a program left without a drive can name it;
// false when every entry was understood.
bool malformedDriveEntry(char* out, size_t outSize);
// The drive map is read from VELTRA_DRIVES on first use; tests call this
// after changing the environment to read it again (current drive and
// directories start over; VELTRA_DISKS is read again too).
void reloadDriveMap();

int currentDrive();              // 1..26
int setCurrentDrive(int drive);  // kOk or kErrInvalidDrive
// Current directory of a drive (0 = the current drive) without drive and
// leading backslash ("" at the root, "ARCHIVE\\GAMES" below it).
int currentDirectory(int drive, char* out, size_t outSize);
// Changes the current directory of the path's drive (or the current drive).
// directory: the entry a search returned for it (see FoundEntry), or none.
int changeDirectory(const char* dosPath, const FoundEntry* directory = nullptr);

// -------------------------------------------------------------- paths
// Case variants: a name in a DOS path names the first host name in byte
// order that equals it without regard to case.  While exact names are on
// for the calling thread, a host name equal to it byte for byte comes
// first: a walk turns them on, so every path it composes from the names
// its searches returned names those very entries.  Returns the previous
// setting.
bool setExactNames(bool on);

// Full DOS path of dosPath: drive, root, current directory, "." and ".."
// resolved; letters of existing components keep the host's case.
int fullPath(const char* dosPath, char* out, size_t outSize);
// Host path of an existing or to-be-created DOS path (case-insensitive
// lookup of every existing component).  Fails for unmapped drives.
int hostPath(const char* dosPath, char* out, size_t outSize);
// Host path of the entry `name` of the DOS directory dosDirectory, for an
// entry a search returned with kAttrNotDosName (no DOS path can name it):
// the directory's host path, '/', the name.
int entryHostPath(const char* dosDirectory, const char* name, char* out, size_t outSize);
// DOS path of a host path under a mapped drive (the drive whose directory
// is the longest prefix); kErrPathNotFound when no drive holds it.
int dosPathOf(const char* hostPathText, char* out, size_t outSize);
// Searches name in each directory of a ';'-separated list of DOS or host
// directories (the DosSearchPath equivalent); the full DOS path goes to out.
int searchPath(const char* pathList, const char* name, char* out, size_t outSize);
// Full DOS path of the running program (from /proc/self/exe).  When no
// drive holds the executable, its host path ("/opt/veltra/sv"): every path
// argument accepts it, and its directory is the text up to the last '/'.
int programPath(char* out, size_t outSize);

// ------------------------------------------------------------ typed paths
// What a path typed on a command line as a Linux path names: an argument
// beginning with '/', or a relative one taken from the working directory.
// It is resolved once, as typed, as far as it exists: links on the way to
// it are followed here, never during a walk.
enum class TypedPath {
  kNone,      // no path: not even its first component is an existing directory
  kExisting,  // out gets its resolved path
  kPattern,   // a name pattern in an existing directory: out gets that directory
              // resolved, then the pattern
  kInDirectory,  // only its last component is missing (a file still to be
                 // made, or one that is not there): out as for a pattern
  kMissing,   // more is missing: out gets the resolved directories that exist,
              // then the rest as typed
};
TypedPath resolveTypedPath(const char* text, char* out, size_t outSize);
// A target or object typed on a command line that names a Linux path: one
// beginning with '/' (resolved as above; false when it is no path), or a
// relative one typed in a working directory that no mapped drive holds,
// taken from there (against the current drive's directory it would name
// something else): out gets the path it names, or the working directory
// and the text when it names nothing.  false for every other text, which
// is a DOS path (a relative one against the current drive's directory).
bool typedObjectPath(const char* text, char* out, size_t outSize);
// A typed Linux path as the file an option names, which may lie anywhere:
// its DOS path when a mapped drive holds it, else the resolved Linux path
// itself.  false when the text is no path.
bool typedFileArgument(const char* text, char* out, size_t outSize);

// Exact names (setExactNames) on for the calling thread while it lives.
class ExactNames {
 public:
  explicit ExactNames(bool on = true) : previous_(setExactNames(on)) {}
  ~ExactNames() { setExactNames(previous_); }
  ExactNames(const ExactNames&) = delete;
  ExactNames& operator=(const ExactNames&) = delete;

 private:
  bool previous_;
};

// ------------------------------------------------------------ exact stamps
// Longest user.DOSATTRIB value kept byte for byte (other tools' forms, a
// trailing NUL, a binary record after the text).
inline constexpr size_t kMaxDosAttribValue = 128;
// A file's host permission bits, full-precision times and DOS attribute
// value as read.  The DOS view keeps only read-only, two-second stamps and
// three attribute bits; a file whose own stamps and attributes are put back
// gets these instead (setPathInfoExact below).
struct ExactStamps {
  bool known = false;
  uint32_t mode = 0;         // permission bits, e.g. 0464 (read-only: no owner write)
  int64_t writeSeconds = 0;  // modification time, seconds since 1970
  uint32_t writeNanoseconds = 0;
  int64_t accessSeconds = 0;  // access time
  uint32_t accessNanoseconds = 0;
  // user.DOSATTRIB as stored (attributeLength -1: absent), when
  // attributeKnown; a value longer than the room here is not known.
  bool attributeKnown = false;
  int16_t attributeLength = -1;
  uint8_t attribute[kMaxDosAttribValue] = {};
};

// ---------------------------------------------------------- path info
struct PathInfo {
  uint32_t attributes = 0;  // Attribute bits
  uint64_t size = 0;        // file size in bytes
  FileTime lastWrite, lastAccess, created;
  uint64_t fileSystem = 0;  // the file system holding it (as queryIdentity says)
  // The host's mode and full-precision times from the same look-up (the
  // attribute value is not read for it).
  ExactStamps exact;
};
int queryPathInfo(const char* dosPath, PathInfo* info);
// Sets attributes (read-only, hidden, system, archive) and the last write
// and last access stamps; a zero stamp (year 0) is left as it is.
int setPathInfo(const char* dosPath, const PathInfo& info);

// --------------------------------------------------------- exact stamps
int readExactStamps(const char* dosPath, ExactStamps* out);
// Reads only the DOS attribute value into exact (its times and mode stay).
int readExactAttribute(const char* dosPath, ExactStamps* exact);
// setPathInfo that keeps what the DOS view cannot say: when info's
// read-only bit is what exact's mode says, exact's mode bits are set; when
// a stamp of info is the DOS view of exact's time, exact's time is set;
// when info's hidden, system and archive bits are those of exact's
// attribute value, that value is put back byte for byte.  Without
// exact.known it is setPathInfo.
int setPathInfoExact(const char* dosPath, const PathInfo& info, const ExactStamps& exact);
// Gives a copy its source's mode bits (without setuid, setgid and sticky)
// and full-precision times.
int copyExactStamps(const char* dosPath, const ExactStamps& exact);

// Where an existing file or directory lives: the file system holding it (a
// walk of a whole drive stays on the one it started on), whether that is
// mounted read-only (below a writable drive root too), and the number of
// names a file has (overwriting a file with several wipes them all).
struct EntryIdentity {
  uint64_t fileSystem = 0;
  uint32_t links = 0;
  bool readOnlyMount = false;
};
int queryIdentity(const char* dosPath, EntryIdentity* out);

// -------------------------------------------------------------- searches
struct FindData {
  char name[256] = {};
  uint64_t size = 0;  // file size in bytes
  uint32_t attributes = 0;
  FileTime lastWrite, lastAccess, created;
  uint64_t fileSystem = 0;  // the file system holding the entry (as queryIdentity says)
  ExactStamps exact;        // as PathInfo's: the mode and times the search saw
  FoundEntry found;         // this entry, for the call that uses it next
};
using FindHandle = int;
// spec: directory part and a name pattern with '*' and '?' ("*" and "*.*"
// match every name).  selection: the attribute bits that may be present
// besides normal files (hidden, system, directory), plus kMustHaveDirectory.
// Entries come in byte order of their names; "." and ".." are listed for
// directory searches below the root.  kErrNoMoreFiles when nothing matches,
// kErrAccessDenied when the directory may not be read or searched.
// directory: the entry a search returned for the directory spec names
// (see FoundEntry), or none.
int findFirst(const char* spec, uint32_t selection, FindHandle* handle, FindData* out,
              const FoundEntry* directory = nullptr);
int findNext(FindHandle handle, FindData* out);
int findClose(FindHandle handle);

// Mount points in a walk, one rule for both programs: a walk of a whole
// drive (one that starts at a drive's root) stays on the file system where
// it started, so C: = / never enters /proc or /sys; a walk of a directory
// below the root descends into the mounts under it, as the user named it.
struct WalkBounds {
  uint64_t fileSystem = 0;  // where the walk started
  bool staysOnFileSystem = false;
};
WalkBounds walkBounds(const char* startDosDirectory);
// Whether the walk passes over a directory one of its searches returned:
// it lies on another file system than a whole-drive walk started on.  The
// walk reports it once, naming it; that is no error.
bool walkPassesOver(const WalkBounds& bounds, const FindData& directory);

// ----------------------------------------------------------------- files
using FileHandle = int;
enum class Access { kRead, kWrite, kReadWrite };
enum class Share { kDenyNone, kDenyWrite, kDenyReadWrite };
enum class Create {
  kOpenExisting,  // fail with kErrFileNotFound when missing
  kOpenOrCreate,  // create when missing
  kCreateOrTruncate,
  kCreateNew,  // fail with kErrFileExists when present
};
enum class Seek { kBegin, kCurrent, kEnd };

int openFile(const char* dosPath, Access access, Share share, Create create, FileHandle* handle,
             bool* created = nullptr);
// openFile of an existing file for reading, the file a search returned
// (see FoundEntry).
int openFoundFile(const FoundEntry& found, const char* dosPath, Share share, FileHandle* handle);
int readFile(FileHandle handle, void* buffer, size_t size, size_t* got);
// seekFile to offset from the start, then readFile, in one call.
int readFileAt(FileHandle handle, uint64_t offset, void* buffer, size_t size, size_t* got);
int writeFile(FileHandle handle, const void* buffer, size_t size, size_t* written);
int seekFile(FileHandle handle, int64_t offset, Seek from, uint64_t* position = nullptr);
int fileSize(FileHandle handle, uint64_t* size);
// The size the file had when it was opened, without asking the system again.
int fileSizeAtOpen(FileHandle handle, uint64_t* size);
// The next run of data at or after from: [*start, *end).  What lies
// before it is a hole, which reads as zero bytes.  Past the last data both
// are the file's size; a file system that keeps no holes has all data.
int findData(FileHandle handle, uint64_t from, uint64_t* start, uint64_t* end);
// Cuts (or extends with zero bytes) a file open for writing to size bytes.
int setFileSize(FileHandle handle, uint64_t size);
int closeFile(FileHandle handle);
// A report stream: the file opened for writing (truncated, or appended to)
// under the same rules as openFile, as a FILE*; none with *result set when
// it cannot be opened.
FILE* openStream(const char* dosPath, bool append, int* result = nullptr);
// A read-only file is kErrAccessDenied, a file this process has open
// kErrSharingViolation.
int deleteFile(const char* dosPath);
// Renames a file or directory on the same drive (kErrNotSameDevice across
// drives); an existing target is kErrAccessDenied, never replaced.
int moveFile(const char* fromDosPath, const char* toDosPath);
// New contents of a file, produced piece by piece: length bytes at offset
// at (from 0 on, in order) into out; kOk or an error that stops the rewrite.
using ContentSource = int (*)(void* context, uint64_t at, uint8_t* out, size_t length);
// Replaces an existing file's contents with length bytes from source.  The
// new contents go to a new file beside it, which takes the original's
// owner, mode bits, times and every extended attribute the process may set
// and is renamed over it when complete and synced; a file with several hard
// links is rewritten in place from a kept copy that is put back on failure.
// On any error the original is left as it was.  A process ended part way
// leaves a marked file beside it, which the next search of the directory
// finds: it then finishes or undoes the rewrite and reports it on stderr
// (host/README.md).  A kept copy itself is never rewritten (access denied).
int replaceFileContents(const char* dosPath, uint64_t length, ContentSource source, void* context);
// Does for the directory of dosPath what a search of it does first: the
// leftovers of interrupted rewrites there are finished or undone.
void finishInterruptedRewrites(const char* dosPath);
// An exclusive lock that the processes updating a file hold for the whole
// update (advisory: only takers of it are held back).  A second taker waits
// up to waitMs, then gets kErrSharingViolation.  The lock follows the name:
// a file renamed over the locked one is taken anew.
using FileLock = int;
int lockFile(const char* dosPath, int waitMs, FileLock* lock);
void unlockFile(FileLock lock);
// A new file without a name, open for reading and writing (a working
// copy); it is gone when closed or when the process ends.
int createScratchFile(FileHandle* handle);
// kErrAccessDenied when the name exists, kErrPathNotFound without parent.
int makeDirectory(const char* dosPath);

// ----------------------------------------------- disks and volume images
struct Geometry {
  uint32_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 512;
  uint64_t totalSectors = 0;
};
int physicalDiskCount();                         // disks mapped by VELTRA_DISKS
int diskGeometry(int disk, Geometry* geometry);  // disk 1 = first hard disk
int diskRead(int disk, uint64_t sector, uint32_t count, void* buffer);
int diskWrite(int disk, uint64_t sector, uint32_t count, const void* buffer);
// Logical sectors of a drive with image=; kErrNotReady when it has none.
bool driveHasImage(int drive);
int driveGeometry(int drive, Geometry* geometry);
int driveRead(int drive, uint64_t sector, uint32_t count, void* buffer);
int driveWrite(int drive, uint64_t sector, uint32_t count, const void* buffer);
// Copies one sector to a new file beside the image, before a repair
// overwrites it: "<image>.sector<N>.bak" (N: the sector's number in the
// image file), "-2", "-3", ... added when that name is taken.  The copy is
// synced; savedPath (may be null) gets its host path.
int diskKeepSector(int disk, uint64_t sector, char* savedPath, size_t pathSize);
int driveKeepSector(int drive, uint64_t sector, char* savedPath, size_t pathSize);

// ------------------------------------------------------------------ keys
// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so no
// file the layer opens later takes a standard stream's place (a closed input
// then reads as its end), and ignores SIGPIPE: output to a pipe whose reader
// has gone fails, and the program goes on to its own end and exit code.
// Called first thing by each program.
void openStandardStreams();

// true when a key can be read without waiting (always true at the end of
// piped input, where readKey answers Enter).
bool keyAvailable();
// One key, no echo; '\r' for Enter, a piped '\n' and the end of input.
// ended (when given) tells whether the end of input gave this '\r', for
// answers where Enter would confirm a destructive or endless action.
// Piped input is read a line to an answer: the CR, LF or CR LF that ends
// the line of a key belongs to that key and is passed over, so only an
// empty line reads as Enter ("n\n" answers one question, not two).
int readKey(bool* ended = nullptr);
// Before a question that Enter or a stray key could answer with a deletion
// or another whole run: on a terminal, keys typed before the question has
// been shown for kTypedAheadMs are dropped (nobody has read it yet), so an
// Enter typed after the previous answer never answers this one.  Nothing
// happens in a pipe, where each line is one answer.
inline constexpr int kTypedAheadMs = 300;
void dropTypedKeys();

// Keeps a terminal on standard input in single-key mode without echo for
// the whole of a key wait (from construction to destruction), so a key typed
// between two polls is neither echoed nor held back for Enter.  The mode is
// put back by the destructor, at exit and by endProcess.  Nothing happens
// when standard input is no terminal.
class KeyWait {
 public:
  KeyWait();
  ~KeyWait();
  KeyWait(const KeyWait&) = delete;
  KeyWait& operator=(const KeyWait&) = delete;

 private:
  bool held_ = false;  // this wait switched or kept the terminal's mode
};

// Puts the terminal mode back and ends the process at once with code,
// without running exit handlers (other threads may still be working).
[[noreturn]] void endProcess(int code);

void beep(int frequency, int milliseconds);
// true when standard output is a terminal (asked once; it does not change during a run).
bool outputIsTerminal();

// Standard output as a terminal would finally show it, for files and pipes:
// a carriage return moves back to the start of the line, whose text is
// overwritten in place, a cleared line is forgotten, and a line is written
// out at its line end; so progress and status text that a terminal shows
// only until the next line never reaches a file.  Several threads may write.
void writeFinal(const char* text, size_t length);
// Forgets the line written so far (a terminal's erased line).
void clearFinalLine();
// Writes out the line held so far and flushes standard output: a prompt
// that waits for a key shows as far as it goes.
void flushFinal();
void sleepMs(int milliseconds);
uint64_t processClockMs();  // milliseconds since the process started
int64_t wallClock();        // seconds since 1970, as time(nullptr)
// Test hook: with a fixed clock (seconds >= 0) wallClock() returns seconds
// and processClockMs() stands still at 0, so output showing dates and
// elapsed times is the same on every run.  VELTRA_FIXED_TIME=<seconds> in
// the environment fixes it from the start; a negative value frees it.
void setFixedClock(int64_t seconds);

// --------------------------------------------------------------- signals
// Signal numbers as the scanners know them.
enum Signal : int {
  kSigTerm = 4,    // termination request (SIGTERM; also SIGHUP, the terminal going away)
  kSigAbort = 5,   // abort (SIGABRT)
  kSigIntr = 6,    // Ctrl-C (SIGINT)
  kSigBreak = 10,  // Ctrl-Break (SIGQUIT)
};
using SignalHandler = void (*)(int signal);
// Installs handler for the calling thread.  Signals are delivered to the
// handler of the main thread (the first thread that installed one), called
// on an ordinary thread of this layer, never inside a system signal
// handler; one handler call runs at a time.  false when signals cannot be
// caught (the delivery thread or its pipe could not be made).
bool installSignalHandler(SignalHandler handler);
// Ignores further deliveries while the process ends.
void blockSignals();
// Sends the program signal (kSigBreak, ...) to the own process: it reaches
// the main thread's handler like one from outside.
void raiseSignal(int signal);

}  // namespace host
