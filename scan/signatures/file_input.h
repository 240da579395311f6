// What the per-file checks know about the file being scanned: the
// detectors, the walkers' callers, the expanders of compressed programs and
// the validation checks all take this one record, so none of them needs
// the scanning driver's state and each can be tested and fuzzed from memory.
// The scanning driver fills it after the searches; the bytes it points to
// stay valid while the file is handled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bytes.h"
#include "host/host.h"

namespace scan {

struct FileInput {
  // The first bytes as read, plain (not biased): at most 2048, fewer for a
  // shorter file.  Example: an EXE's "MZ" header is head[0..27].
  const uint8_t* head = nullptr;
  size_t headCount = 0;
  // The last bytes of the file, still biased as the searches saw them: at
  // most 4000.  tail[tailLength - 1] is the file's last byte.
  const uint8_t* tail = nullptr;
  size_t tailLength = 0;
  // The file's length as the reader saw it when it was opened (L).
  uint32_t lengthSeen = 0;
  // The file's last-write stamp (seconds in 0..58 for a host file; a FAT
  // image read in place may hold any value of the 2-second field).
  host::FileTime lastWrite;
  // The open file, read at explicit offsets through host::ByteView or
  // host::ByteCursor; no check depends on a file position.
  host::ByteSource file;
  // The name as the search found it, and the system-file index
  // (COMMAND.COM and the others; -1 for any other file).
  const char* name = nullptr;
  int systemFile = -1;
};

// Up to `length` bytes of the file from `offset`, plain, into out: taken
// from the head copy and the tail copy where they lie there (the tail copy
// ends at the length seen), and read from the file only for the bytes
// between the two.  The count stops at the length seen, and before the
// first byte the file cannot deliver; 0 when nothing is there.
size_t read_input(const FileInput& input, uint64_t offset, uint8_t* out, size_t length);

// The head copy as a bounded view (its words read through u16At, its
// bytes through need).
inline host::ByteView head_view(const FileInput& input) {
  return host::ByteView(host::memoryBytes(input.head, input.headCount));
}

}  // namespace scan
