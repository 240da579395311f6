// Programs compressed with LZEXE or PKLITE: recognising them from the head
// of the file, and expanding the compressed image in memory so that the
// same searches as for a plain program run over the expanded bytes.
// Nothing is written to disk; the expanded image goes to a sink window by
// window as it is produced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bytes.h"

namespace scan {

// Where an expansion puts the expanded image: the searches of a program's
// start, entry windows and tail, called in the order the expansion produces
// the bytes.  Offsets are positions in the expanded image; every expanded
// byte arrives with `bias` added (mod 256), so the searches get the biased
// bytes they expect and a collector with bias 0 gets the plain ones.  The
// bytes stay valid only during the call.  A null routine is skipped.
struct ExpandSink {
  void* context = nullptr;
  uint8_t bias = 0;
  // The image from offset 0: bytes[0] is its first byte.
  void (*head)(void* context, const uint8_t* bytes, size_t count) = nullptr;
  // Bytes holding the image from `offset` on, for the entry windows.
  void (*window)(void* context, uint64_t offset, const uint8_t* bytes, size_t count) = nullptr;
  // Bytes holding the image from `offset` on, ending with its last byte.
  void (*tail)(void* context, uint64_t offset, const uint8_t* bytes, size_t count) = nullptr;
  // The entry point of the expanded program is known: its offset, the
  // search class of its window and the kind bit it adds to the file's mask.
  void (*entry)(void* context, uint32_t offset, int entryClass, uint32_t kind) = nullptr;
};

// The entry windows an expansion announces: PKLITE's EXE entry from its
// header, and a PKLITE COM image that starts with a jump.
inline constexpr int kExpandEntryClassExe = 5;
inline constexpr int kExpandEntryClassJump = 6;
inline constexpr uint32_t kExpandKindExeEntry = 0x40;
inline constexpr uint32_t kExpandKindJumpEntry = 0x80;

// A real-mode program is loaded below 1 MiB, so no expanded image is
// larger: the expansion of corrupt data stops there.
inline constexpr uint64_t kExpandedLimit = 0x100000;

// How an expansion ended.  Everything expanded before the end was searched,
// the last window with the tail search.
enum class Expansion {
  kEndCode,      // the compressed data's end code
  kInputEnded,   // the input ran out, or a read failed, before the end code
  kCorrupt,      // a match reached before the first expanded byte
  kLimit,        // kExpandedLimit bytes were expanded
  kNotExpanded,  // the headers lead to no compressed data: nothing searched
};

// LZEXE: head is the file's first bytes (the head copy, plain); true when at
// least 32 are given and they carry LZEXE's EXE header and its "LZ09" or
// "LZ91" mark.
bool is_lzexe(const uint8_t* head, size_t count);
// Expands the LZEXE image of file (head as for is_lzexe) into the sink:
// windows of 16384 bytes, each searched with the 128 bytes after it.
Expansion expand_lzexe(const uint8_t* head, size_t count, const host::ByteSource& file,
                       const ExpandSink& sink);

// is_pklite's answers.
enum PkliteTest : int {
  kPklite = 0,  // expandable: the PKLITE mark
  kNotPklite = 1,
  kPkliteUnhandled = 2,        // the head is too short for the header
  kPkliteExtraCompressed = 3,  // compressed with extra compression: not expanded
};
// PKLITE in the EXE model (the head starts with "MZ") or the COM model; at
// most the first 1024 head bytes are used.
PkliteTest is_pklite(const uint8_t* head, size_t count);
// Expands the PKLITE image of file into the sink, with 8192 bytes of
// history and windows searched with the 128 bytes before them.
// kNotExpanded when is_pklite does not answer kPklite, or when the head
// holds no start marker and the version is not 1.00.
Expansion expand_pklite(const uint8_t* head, size_t count, const host::ByteSource& file,
                        const ExpandSink& sink);

}  // namespace scan
