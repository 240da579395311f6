// Scanning targets: a drive, a directory or a file of the target list, the
// directory walk, the per-file flow (classify, open, read and search,
// detectors, report, delete) and the reports other parts use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "scan/control/limits.h"
#include "scan/control/state.h"
#include "scan/scanning/file_reading.h"

namespace scan {

// Internal error codes of the walk and the per-file flow.
inline constexpr int kInternalSearchClose = 3411;
inline constexpr int kInternalFirstNameLong = 3417;
inline constexpr int kInternalFirstFind = 3419;
inline constexpr int kInternalNextNameLong = 3422;
inline constexpr int kInternalNextFind = 3424;
inline constexpr int kInternalVolumeLabel = 4223;
inline constexpr int kInternalMakeWritable = 4306;
inline constexpr int kInternalMakeReadOnly = 4325;
inline constexpr int kInternalDirectoryPath = 4383;
inline constexpr int kInternalTreePath = 4394;
// A file that was just handled can no longer be found.  Never raised for a
// file that vanished (deleted by the user's answer or by someone else while
// the walk ran): the walk passes over it and goes on.
inline constexpr int kInternalFileVanished = 4343;

// Buffers of the per-file flow.
inline constexpr size_t kDeleteBufferSize = 16384;  // handle_file's overwrite buffer
inline constexpr size_t kTailCopyMax = 4000;        // the tail copy the detectors read
inline constexpr size_t kLabelAnswerSize = 305;     // the volume label query's answer area
inline constexpr size_t kLabelShownMax = 80;        // label characters shown
inline constexpr uint32_t kOverwriteSizeUnknown = 2048;
inline constexpr uint8_t kOverwriteByte = 0xC3;
// Removal error code shown under /DETAILS for a hit inside a compressed image.
inline constexpr int kRemovalErrorCompressed = 99;

// Kind-mask bits the per-file flow adds (file_reading.h has the others).
inline constexpr uint32_t kKindAllFiles = 0xCB;      // /A
inline constexpr uint32_t kKindFileBits = 0x4FF;     // object classes that need a walk
inline constexpr uint32_t kKindCommandCom = 0x08;

// Files a search finds: normal, read-only, hidden, system and archived.
inline constexpr uint32_t kFileSelection =
    host::kAttrReadOnly | host::kAttrHidden | host::kAttrSystem | host::kAttrArchive;

// System files, by the index the detectors and the validation parts use.
enum SystemFile : int {
  kNotSystemFile = -1,
  kSystemCommandCom = 2,
  kSystemIoSys = 3,
  kSystemMsdosSys = 4,
  kSystemIbmbioCom = 5,
  kSystemIbmdosCom = 6,
};

// What the per-file flow knows about the file being scanned; reset at the
// start of scan_file.
struct FileScan {
  const char* name = nullptr;    // as the search found it, while it is scanned
  ScannedFile file;              // kind masks and the reader's state
  uint32_t programKind = 0;      // kind mask & 3, before the /A bits
  bool infected = false;
  bool warning = false;          // a compressor entry was found
  bool removalCandidate = false;
  bool hitInsideCompressed = false;
  bool searchingCompressed = false;  // the expanded image is being searched
  bool modified = false;             // validation data show a change
  bool modificationReported = false;
  bool statusShown = false;          // /QUIET: the name was shown for this file
  bool deletionAsked = false;        // the deletion question was put for this file
  uint32_t reportedFlags = 0;        // union of the flags of the reported entries
  host::FileTime lastWrite;
  host::FoundEntry found;            // the walk's search entry, for the file's open
  uint8_t tail[kTailCopyMax] = {};   // still biased
  size_t tailLength = 0;
  const char* compressor = nullptr;  // "LZEXE" or "PKLITE" while expanded
};
FileScan& current_file();

// The walk's position: the current path ("C:\DOS\", always absolute) and
// what the target is.
struct WalkState {
  char path[kMaxCurrentPath + 1] = {};
  size_t length = 0;
  char drive = 'c';                // target drive letter, lower case
  bool wholeDisk = false;
  bool atRoot = false;
  char pattern[host::kMaxPath + 1] = "*";
  const char* reportSuffix = "";   // after "Found the %s Virus"
  host::WalkBounds bounds;         // mounts a whole-drive walk passes over
};
WalkState& walk_state();

// The steps of later parts the scan calls; each default does nothing.
struct ScanSeams {
  void (*resetSystemValidation)();
  void (*bootManager)();                   // /BMP and targets beginning with "c"
  void (*maintenance)(char drive);         // /MAINT
  void (*showScanDate)(char drive);        // /SHOWDATE (default: never scanned)
  void (*readRootValidation)(char drive);  // X:\KEEPVAL.VAL
  void (*finishRootValidation)(char drive);
  void (*systemAreas)(char drive);  // partition table and boot sector
  // The validation file's per-file check and the special detectors.
  void (*fileChecks)(FileScan& file, const char* directory, const char* name);
  // Expands a compressed program and searches the image; false when it
  // cannot be expanded.
  bool (*expandCompressed)(FileScan& file, host::FileHandle stream, uint8_t* buffer);
  // The system file check (before the modification report), then adding,
  // removing and certifying (after it).
  void (*systemFileCheck)(FileScan& file, const char* name);
  void (*validationChanges)(FileScan& file, host::FileHandle stream, const char* name);
};
ScanSeams& scan_seams();

// Targets and the walk.
TargetKind scan_target(const char* target);
TargetKind scan_path(const char* path);
// directory: the entry of the current path's directory in the search that
// found it (host::FoundEntry), or null.
void walk_tree(size_t length, const host::FoundEntry* directory);
void scan_directory(size_t length);
void scan_single_file(const char* directory, const char* name);
// Walks from the current path (walk_tree with /SUB, else scan_directory).
void walk_target(bool subdirectories);

// One file: scan, report, offer deletion.
void handle_file(const char* name, uint64_t size);
bool scan_file(const char* name, uint64_t size);
// Kind mask from the name alone (the extension table).
uint32_t classify_file(const char* name);
int system_file_index(const char* name);

// Hits: evaluated after every search, reported in list order.
void evaluate_hits();
void report_hits();
void report_detector_hit(const char* virusName);
void report_modified(const char* checkName);
void report_modification();
// /QUIET: the file's name on the status line once it has something to say.
void show_file_status(const char* name);
// Shows "Skipping" for a file or directory passed over (with /S).
void show_skipped(const char* name);
// "Sorry, I cannot open WHAT.": a file or directory that cannot be read,
// whose path would be too long for the walk, or whose name no DOS path can
// hold.  It is counted, and the run ends with exit code 2 unless a higher
// code is due: a script never takes it for a clean run.
void report_cannot_open(const char* what);

// The deletion dialogue and the overwrite; name is in the current path.
void delete_infected_file(const char* name, uint8_t* buffer, size_t bufferSize);
// Overwrites the file at path (shown as name) with 0xC3 over its whole
// size, at least one byte, in pieces of bufferSize; false when it must not
// be deleted afterwards.
bool overwrite_file(const char* path, const char* name, uint8_t* buffer, size_t bufferSize);

}  // namespace scan
