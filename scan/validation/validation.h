// Validation codes inside program files: checking them while a file is
// read, adding and removing them, and the exception lists of /AV, /AG and
// /CERTIFY.  The routines work on bytes, byte sources and open host files
// and answer with results; the caller prints, counts and sets the exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/host.h"
#include "scan/validation/codes.h"

namespace scan {

// The check names a file's differences are reported with ("  Bad %s
// found."), in the order they were found.
struct Differences {
  static constexpr size_t kMax = 12;
  const char* items[kMax] = {};
  size_t count = 0;
  void add(const char* item) {
    if (count < kMax) items[count++] = item;
  }
  bool any() const { return count != 0; }
};

// ------------------------------------------------------ checking while reading
// What the accumulator needs to know of a file before its first byte.
struct ValidationFacts {
  bool program = false;        // kind COM or EXE: a record is looked for
  bool recovery = false;       // recovery mode: crc3 kept, the extension checked
  bool wholeFileSums = false;  // validation file mode: crc3, af_crc4 and af_crc5 kept
  FileStamps stamps;           // the file's last-write stamp now
};

// Bytes of a file the accumulator takes in at once, and the bytes it keeps
// back until it knows whether a record starts in them.
inline constexpr size_t kCheckPiece = 4096;
inline constexpr size_t kCheckHeld = kRecordAndExtension;

// The accumulator of one file: reset it, then feed it every byte of the
// file once, in order, biased, the last call with more = false.  It finds
// the leftmost complete record (its extension examined when the file holds
// 52 bytes from the marker on), checks it, and keeps the checksums.
struct ValidationCheck {
  // Results (complete after the last call).
  uint64_t length = 0;      // bytes fed
  bool found = false;       // a complete record
  uint64_t recordAt = 0;    // its offset (vc_loc)
  bool extension = false;   // it has a recovery extension (recovery mode only)
  uint16_t crc1 = kStartCrc1;  // over the bytes before the record (all, without one)
  uint16_t crc2 = kStartCrc2;
  uint16_t crc3 = kStartCrc3;
  uint16_t wholeSum4 = 0;   // af_crc4 and af_crc5 (validation file mode)
  uint16_t wholeSum5 = 0;
  uint16_t trailing = 0;    // length of a trailing record (0, 10 or 52), see trailing_record
  Differences differences;  // what the record says changed
  uint32_t crc12() const { return uint32_t{crc1} << 16 | crc2; }

  // Working state.
  ValidationFacts facts;
  uint8_t first[kFirstBlock] = {};  // the file's first bytes, plain
  uint8_t work[kCheckHeld + kCheckPiece] = {};
  uint64_t workAt = 0;  // file offset of work[0]
  size_t held = 0;      // bytes at the start of work not yet looked at
  bool finished = false;
};

void reset_validation(ValidationCheck& check, const ValidationFacts& facts);
void check_validation(ValidationCheck& check, const uint8_t* biasedBytes, size_t count,
                      bool more);

// The length of the validation record a file ends with (0, 10 or 52): the
// found record when exactly 10 or 52 bytes follow its offset, else a marker
// 10 or 52 bytes before the end of the file's last bytes (biased).
size_t trailing_record(bool found, uint64_t recordAt, uint64_t length, const uint8_t* tail,
                       size_t tailLength);

// ------------------------------------------------------ exception lists
// /AV and /AG: names and paths never validated.  Entry types: kName (any
// directory of any drive), kDriveName ("C:GAME.EXE": that drive), kPath
// ("\BIN\GAME.EXE": any drive), kFullPath ("C:\BIN\GAME.EXE").
struct ExceptionList {
  enum Type : uint8_t { kName = 0x80, kDriveName = 0x81, kPath = 0x82, kFullPath = 0x83 };
  struct Entry {
    uint8_t type = kName;
    std::string text;  // upper case, '\' separated
  };
  std::vector<Entry> entries;
  size_t tableBytes = 1;  // as the table holds them: [type][text][0] ..., a 0 at the end
};
// /CERTIFY: full paths never reported as uncertified.
struct CertificationList {
  std::vector<std::string> paths;  // upper case, '\' separated
  size_t tableBytes = 1;           // [text][0] ..., an empty text at the end
};

// Limits of both lists.
inline constexpr size_t kExceptionLineMax = 100;
inline constexpr size_t kExceptionTableMax = 1000;

enum class TextListResult {
  kOk,
  kMissing,      // "I can't find the file %s.\n"
  kLineTooLong,  // kTextLineTooLong with the line, the name and kExceptionLineMax
  kTableFull,    // kTextTableFull with the name and kExceptionTableMax
  kReadError,    // kTextCannotRead with the name
  kNameTooLong,  // the name is longer than host::kMaxPath: kTextNameTooLong
};
struct TextListStatus {
  TextListResult result = TextListResult::kOk;
  size_t line = 0;  // the line too long
  int hostCode = 0;
};

inline constexpr const char* kTextLineTooLong =
    "line %ld of file %s is too long.\nThe longest line that I can understand is %u characters "
    "long.\n";
inline constexpr const char* kTextTableFull = "%s is too long.  Limit is %d bytes.\n";
inline constexpr const char* kTextCannotRead = "I can't read %s\n";
inline constexpr const char* kTextNameTooLong = "file name too long: %s\n";

// Reads the named list (a DOS or Linux path); the parse_ forms read bytes.
TextListStatus read_exception_list(const char* path, ExceptionList* list);
TextListStatus read_certification_list(const char* path, CertificationList* list);
TextListStatus parse_exception_list(const host::ByteSource& source, ExceptionList* list);
TextListStatus parse_certification_list(const host::ByteSource& source, CertificationList* list);

// directory: drive, colon and path of the file's directory ("C:\BIN\", the
// last backslash optional); name: the file's name.  Names and paths of any
// length are compared whole, without regard to case.
bool is_excepted(const ExceptionList& list, const char* directory, const char* name);
bool is_certified_exception(const CertificationList& list, const char* directory,
                            const char* name);

// /CERTIFY reports a program file with no code of any kind.
struct CertificationFacts {
  bool recordFound = false;     // a record inside the file
  bool listEntry = false;       // an entry in the validation list file
  bool certifiedException = false;
  bool systemSlotHeld = false;  // a root system file whose KEEPVAL.VAL slot holds a code
};
constexpr bool is_uncertified(const CertificationFacts& f) {
  return !f.recordFound && !f.listEntry && !f.certifiedException && !f.systemSlotHeld;
}

// ------------------------------------------------------ adding and removing
// The program being changed.  Its new contents replace it through
// host::replaceFileContents (a new file renamed over it, or an in-place
// rewrite for a file with several names), read through the scan's handle;
// the file keeps its owner, mode, attributes and exact times.  Afterwards
// the handle still reads the old contents: close it without setting stamps.
struct ProgramFile {
  const char* path = nullptr;    // DOS or Linux path of the file
  host::FileHandle stream = -1;  // the scan's open handle
  FileStamps stamps;             // last-write stamp when it was opened
};

enum class ChangeResult {
  kUnchanged,         // nothing to do: not eligible, or no record to remove
  kAdded,             // sets the validation-added indicator
  kRemoved,           // sets the validation-removed indicator
  kModified,          // marked modified in this scan: not validated
  kExcepted,          // on the exception list
  kHeaderUnsuitable,  // removal could not give the header back as it is: left unvalidated
  kTooLarge,          // 4 GiB or more under /AG: the extension cannot hold its length
  kGrown,             // removal refused: kTextGrown, the file is left as it is
  kRefused,           // the rewrite was refused (access, write protection): report, go on
  kWriteFailed,       // the rewrite failed (disk full, size limit, read error): original kept
};
struct ChangeOutcome {
  ChangeResult result = ChangeResult::kUnchanged;
  int hostCode = 0;  // of kRefused and kWriteFailed
};

inline constexpr const char* kTextGrown =
    "  File has been modified since validation information was added.\n"
    "  Validation information will NOT be removed.\n";

struct AddRequest {
  bool recovery = false;  // /AG: the record with its extension
  bool modified = false;  // the scan marked the file modified
  const ExceptionList* exceptions = nullptr;
  const char* directory = "";  // for the exception list
  const char* name = "";
};

// /AV and /AG after the file was read (check holds what reading found; for
// /AG it was read in recovery mode, so it knows whether an extension is there).
// Eligible: no record, or /AG over a record without extension (which is
// replaced in the same rewrite).  A file of length 0 is left alone.
ChangeOutcome add_validation(const ProgramFile& file, const ValidationCheck& check,
                             const AddRequest& request);
// /RV and /RG for a file in which a record was found: repeated trailing
// records are dropped, then the record and what follows it are removed and
// the header's size fields put back; refused (kGrown) when neither 10 nor
// 52 bytes follow the record.
ChangeOutcome remove_validation(const ProgramFile& file, const ValidationCheck& check);
// The length of a file once repeated trailing records are dropped: while
// its last 20 bytes are two markers 10 bytes apart, 10 bytes less.  0 with
// *ok false when the file cannot be read.
uint64_t drop_duplicate_records(const host::ByteSource& file, bool* ok);

// A root system file's code lives in KEEPVAL.VAL, not in the file: crc12
// over the whole file (its header never adjusted) and, for COMMAND.COM's
// recovery data, the extension as it would follow the record.
struct SystemFileCode {
  uint32_t crc12 = 0;
  uint8_t extension[kExtensionSize] = {};  // as a file would hold it
};
bool system_file_code(host::FileHandle stream, FileStamps stamps, SystemFileCode* code);

}  // namespace scan
