// The virus list: one table of signature entries built at start-up from the
// built-in block and the compiled external file, then filtered by the
// options.  Every search of the program works from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "scan/signatures/signature_format.h"

namespace scan {

struct virus_sig {
  uint32_t flags = 0;            // sigflag bits: kinds, classes, control
  const uint8_t* pat = nullptr;  // the piece count byte `pc`; pat[-1] is the length byte
  const char* name = nullptr;    // "Name [ID]", zero-terminated
};

// Result codes of the list routines besides 0.
constexpr int kNoViruses = -1;    // built-in record count is 0 (fatal message)
constexpr int kOutOfMemory = -2;  // an allocation failed (fatal message)
// Internal error codes.
constexpr int kBadBuiltinLength = 9000;
constexpr int kPoolExhausted = 9001;
constexpr int kTooManyRecords = 9002;
constexpr int kTooFewRecords = 9009;
constexpr int kNoExtBuffer = 9012;
constexpr int kExtEndTooEarly = 9015;

// The built-in data as compiled into the program.
struct BuiltinData {
  const uint8_t* block = nullptr;  // enciphered records
  size_t size = 0;
  uint16_t count = 0;              // stored record count
};

// A built list: the entries (ended by one whose pat is null) and the pool
// their built-in patterns and names live in.  External entries point into
// the caller's ext_buffer, which must outlive the list.
struct VirusTable {
  std::unique_ptr<uint8_t[]> pool;
  std::unique_ptr<virus_sig[]> entries;
  size_t count = 0;  // entries before the end entry
};

// Deciphers the built-in records and appends `extra` compiled external
// entries from ext (ext_size bytes, null when there is no external file).
// Returns 0, kNoViruses, kOutOfMemory or an internal error code.
int build_virus_list(const BuiltinData& builtin, const uint8_t* ext, size_t ext_size,
                     int extra, VirusTable& out);

struct PrepareOptions {
  bool x = false;   // /X: entries with bit 26 are kept
  bool ce = false;  // /CE: compressor entries (bit 29) are kept
};

struct PrepareResult {
  uint32_t object_class_mask = 0;  // union of the flags of main entries
  bool all_files = false;          // some entry has bits 31 and 24: as /A
};

// Drops the entries the options disable (keeping the order), completes the
// class bits and computes the object-class mask.
PrepareResult prepare_virus_list(VirusTable& table, const PrepareOptions& options);

// True for a continuation entry, and for a main entry one of whose directly
// following continuation entries was found in the same object.
bool is_suppressed(const virus_sig* entry);

// Clears the found bit of every entry (before each object).
void clear_found(virus_sig* list);

}  // namespace scan
