// The validation list file: checksums of files and copies of system areas
// kept in one file instead of inside the programs.  open_list reads and
// verifies the whole list; the scan hands each file to list_file_entry and
// each system area to list_area_entry, directory by directory; close_list
// writes the new list.  Nothing here prints: each routine answers with a
// status or an outcome the caller reports.
//
// The new list is written to a .TMP file created new beside the list (an
// existing .TMP or link is never followed or truncated) and takes the list's
// name only complete and closed: over an old list by host::replaceFileContents
// (the old list is never erased first), as a new list by host::moveFile.  An
// old list that nothing changed is left as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/bytes.h"
#include "host/host.h"
#include "scan/validation/list_format.h"
#include "scan/validation/validation.h"

namespace scan {

enum class ListResult {
  kOk,
  kTmpName,         // kTextTmpName
  kNameTooLong,     // longer than list::kMaxName: kTextNameTooLong
  kMissing,         // /CF, /CCF or /RF without the list: "I can't find the file %s.\n"
  kTooOld,          // kTextTooOld
  kDamaged,         // "the file %s has been damaged.\n" (damage code under /DETAILS), exit 2
  kLineTooLong,     // kTextLineTooLong with the line, the name and list::kLineMax
  kReadError,       // kTextCannotReadFrom
  kOutputFailed,    // the new copy (file) cannot be made or written: the write error
  kRenameFailed,    // kTextCannotRename with file and the list's name
  kInvalidRequest,  // the caller's mistake: a name or drive that no entry can have
};
struct ListStatus {
  ListResult result = ListResult::kOk;
  int damage = 0;    // kDamaged: the list::damage code
  size_t line = 0;   // kLineTooLong
  int hostCode = 0;  // of the failing host call
  std::string file;  // the file the message names
  bool ok() const { return result == ListResult::kOk; }
};

inline constexpr const char* kTextTmpName = "I can't use file names that end in '.TMP'.\n";
inline constexpr const char* kTextTooOld = "The %s file is too old to use.\n";
inline constexpr const char* kTextCannotReadFrom = "I can't read from the file %s.\n";
inline constexpr const char* kTextCannotRename = "I can't rename the file %s\nto %s\n";
inline constexpr const char* kTextRemoveQuestion =
    "  Are you sure you want to remove validation\n  information for this file? [y,N] ";
inline constexpr const char* kTextRemoveAreaQuestion =
    "Are you sure you want to remove validation information for it? [y,N] ";
// A file whose name or directory cannot stand on a line of the list (a
// line feed, a leading '*', trailing blanks, a line too long) is left out.
inline constexpr const char* kTextNotListable =
    "  Validation data for this file cannot be kept in the validation file.\n";

// ------------------------------------------------------ the list in memory
struct ListEntry {
  enum State : uint8_t { kWaiting, kHandled, kRemoved };
  std::string name;  // a file name, or list::kBootSector / list::kPartitionTable
  std::array<uint8_t, list::kRecordSize> record{};  // a file entry's record
  bool area = false;
  uint32_t areaAt = 0;  // an area's data in ListIndex::areaData
  uint32_t areaLength = 0;
  State state = kWaiting;  // handled: written again or copied; removed
};
struct ListDirectory {
  std::string path;  // "C:\DIR\" as the directory line says
  std::vector<ListEntry> entries;
  bool visited = false;
};
struct ListIndex {
  std::vector<ListDirectory> directories;  // the list's order, then new ones
  std::unordered_map<std::string, size_t> byPath;  // lines of one path share one directory
  std::vector<uint8_t> areaData;
};

// Reads and verifies a whole list (header, lines, records and checks).
// Entries before the first directory line belong to no directory and are
// dropped.  The status's file is left empty for the caller to fill.
ListStatus load_list(const host::ByteSource& source, ListIndex* index);

// ------------------------------------------------------ a run's list
struct ListSettings {
  std::string name;         // DOS or Linux path, as the option gave it
  bool add = false;         // /AF
  bool remove = false;      // /RF
  bool check = false;       // /CF or /CCF
  bool wholeFile = false;   // /AF, /RF, /CCF: af_crc4 and af_crc5 compared
};

struct ListFile {
  ListSettings settings;
  ListIndex index;
  bool existed = false;      // the list was there when opened
  std::string outputName;    // the .TMP copy (with /AF and /RF)
  host::FileHandle output = -1;
  std::vector<uint8_t> pending;  // output not yet written
  uint64_t written = 0;
  int outputError = 0;
  bool headerWritten = false;
  bool changed = false;
  size_t current = SIZE_MAX;  // the directory being scanned
  bool directoryPending = false;  // its line is not written yet
  std::unordered_map<std::string, size_t> names;  // its entries by name
  size_t askedEntry = SIZE_MAX;  // the entry /RF asks about
};

// A directory as the list keeps it: "C:\DIR\" (a line without the last
// backslash names the same directory).
std::string list_directory_path(std::string path);

// The .TMP name: the extension of the last path component replaced (or
// added).
std::string list_tmp_name(const std::string& name);

ListStatus open_list(ListFile& list, const ListSettings& settings);

// What the scan knows of a file when list_file_entry runs.
struct ListFileFacts {
  const char* directory = "";  // "C:\DIR\" (the last backslash optional)
  const char* name = "";
  const ValidationCheck* check = nullptr;  // the file's accumulator, fed to the end
  const uint8_t* head = nullptr;           // the head copy, plain
  size_t headCount = 0;
  const uint8_t* entryWindow = nullptr;    // 512 biased bytes from the entry; null when not captured
  const uint8_t* tail = nullptr;           // the tail copy, biased
  size_t tailLength = 0;
  FileStamps stamps;
  bool modified = false;  // already marked modified in this scan
};

enum class ListRefusal { kNone, kLineFeed, kStar, kTrailingBlank, kLineTooLong, kTooLarge };

struct ListOutcome {
  Differences differences;  // report_modified items
  bool hasEntry = false;    // the file has a code (certification)
  bool modified = false;    // marked modified before or by the comparison
  bool added = false;       // validation-added indicator
  bool removed = false;     // validation-removed indicator
  bool askRemoval = false;  // /RF on a modified file: ask, then list_confirm_removal on yes
  ListRefusal refusal = ListRefusal::kNone;  // /AF: kTextNotListable, left out
};

ListStatus list_file_entry(ListFile& list, const ListFileFacts& facts, ListOutcome* outcome);

struct ListAreaFacts {
  char drive = 'C';
  const char* name = list::kBootSector;
  const uint8_t* sector = nullptr;  // as read
  uint32_t length = 0;
  bool modified = false;
};
ListStatus list_area_entry(ListFile& list, const ListAreaFacts& facts, ListOutcome* outcome);

// The user answered yes to the removal question: the entry goes; true
// (the validation-removed indicator) when there was one to remove.
bool list_confirm_removal(ListFile& list);

// Copies what remains, writes the new list and gives it the list's name.
ListStatus close_list(ListFile& list);
// Closes and deletes the .TMP copy without touching the list (an ending by
// a fatal error or a break).
void abandon_list(ListFile& list);

// The quick checksums and the record a file would get (exposed for tests).
void list_record(const ListFileFacts& facts, std::array<uint8_t, list::kRecordSize>* record);

}  // namespace scan
