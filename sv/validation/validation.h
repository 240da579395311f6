// Validation codes: a CRC-32 of a program with its length and its first and
// last bytes, appended to the file in a trailer or kept in the validation
// file under a key made from the file's path.  This library holds the
// record format, the file CRC and the safe rewrite of a restored file;
// validateFile and restoreFile (sv/work) decide what is done per file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sv/core/limits.h"

namespace sv {

struct ScanJob;
struct FileRecord;

// The record kept per file (kValidationRecord bytes, little-endian).
struct ValidationRecord {
  uint32_t crc = 0;
  uint32_t recordedSize = 0;  // file size when the record was made
  uint8_t headBytes[kValidationCopy] = {};
  uint8_t headCount = 0;
  uint8_t tailBytes[kValidationCopy] = {};  // the last bytes before the trailer
  uint8_t tailCount = 0;
};

inline constexpr size_t kTrailerSize = 2 * kMarkerLength + kValidationRecord;  // 98

// A trailer is the record between ">>>Vlt1sv<<<" and ">>>Vlt2sv<<<".
inline constexpr char kMarkerOpens = '1';
inline constexpr char kMarkerCloses = '2';
// The marker of a kind into out (kMarkerLength bytes).
void putValidationMarker(char kind, uint8_t* out);

// Per-file status of the validation step.
enum ValidationStatus : int {
  kValidationNothing = 20,  // nothing done yet
  kValidationNoCode = 15,   // no appended code and no AV
  kValidationAdded = 2,
  kValidationIntact = 0,
  kValidationModified = 1,
};

void encodeRecord(const ValidationRecord& record, uint8_t* out);  // kValidationRecord bytes
// The record in bytes read from a file (length of them); false when it
// cannot be a record (fewer than kValidationRecord bytes, a count above
// 32, head or tail bytes reaching outside recordedSize).
bool decodeRecord(const uint8_t* bytes, size_t length, ValidationRecord* record);
void encodeTrailer(const ValidationRecord& record, uint8_t* out);  // kTrailerSize bytes
// Puts the record's head bytes (at offset 0) and tail bytes (ending at
// recordedSize) into a piece of the file read from offset pieceAt.
void overlayRecord(const ValidationRecord& record, uint8_t* piece, uint64_t pieceAt, size_t length);

// The validation file's key of a path: the CRC of its canonical DOS path
// with the drive letter upper-cased.  false when the path cannot be made
// canonical.
bool validationKey(const char* path, uint32_t* key);

// The file CRC into *crcOut (and job.fileCrc): the file up to
// job.validationOffset when a trailer was found, else the whole file.  In
// restore mode (kRunRestoreMode) the CRC of what a restore would leave: the
// bytes up to the stored recordedSize with the stored head and tail bytes in
// place.  Reads through job.workBuffer; runs of the file that the file
// system keeps as holes are taken as the zero bytes they read as, without
// reading them.  0, 1 when the file cannot be opened or read, or
// kTooLargeForCode when the bytes covered pass what recordedSize holds.
inline constexpr int kTooLargeForCode = 2;
inline constexpr uint64_t kMaxRecordedSize = UINT32_MAX;
int fileCrc(ScanJob& job, const char* path, uint32_t* crcOut);
// fileCrc as a new record of the covered bytes: crc, recordedSize (the
// bytes covered), and the first and last (up to 32) of them.
int fileCrcRecord(ScanJob& job, const char* path, ValidationRecord* record);

// Appends the trailer of record to the file: 0 or a host error.
int appendTrailer(const char* path, const ValidationRecord& record);
// Cuts the file to length bytes: 0 or a host error (*opened: whether the
// file could be opened for update).
int cutFile(const char* path, uint64_t length, bool* opened);
// Rewrites the file as its validated original: its first length bytes
// (at least record.recordedSize, at most its size), with the record's head
// and tail bytes in place, through host::replaceFileContents (a copy
// renamed over the file, or for a file with several names a rewrite in
// place from a kept copy).  0 when every write and the cut
// succeeded; otherwise the file is as it was and the result is a host
// error.
int rewriteRestored(const char* path, const ValidationRecord& record, uint64_t length);

// The per-file validation step (sv/work): 0, or -1 after a reported error.
// In restore mode the result of restoreFile.
int validateFile(ScanJob& job, FileRecord& file);
// Restores the file from job.storedValidation: 0 restored, 1 not,
// kRestoreNotWritten when the restored file could not be written (already
// reported; the file is as it was).
inline constexpr int kRestoreNotWritten = 2;
int restoreFile(ScanJob& job, FileRecord& file);

}  // namespace sv
