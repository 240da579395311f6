// The external virus information file: a text of signatures, one a line,
// in a small language of hex strings, '?' runs and *(n) gaps, each followed
// by its name, compiled into ext_buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "scan/signatures/signature_format.h"

namespace scan {

// The errors of the file; every one but kNone ends the program.
enum class ExtError : uint8_t {
  kNone,
  kSomethingWrong,
  kOddHexDigits,
  kOver200HexDigits,
  kStartsWith00,
  kOver50Skips,
  kSkipAfterGap,
  kNumberTooBig,
  kOpenMissing,
  kCloseMissing,
  kTwoGaps,
  kGapAtEnd,
  kExpandedOver128,
  kTooComplicated,
  kBadHexDigit,
  kTooManySignatures,
  kLineTooLong,  // its own fatal message, not the three-part report
};

// The error's text as it stands in "There seems to be %s here."
const char* ext_error_text(ExtError error);

// Where compiling stopped: the 1-based line and character, and the line.
struct ExtFailure {
  ExtError error = ExtError::kNone;
  long line = 0;
  int column = 0;
  std::string text;  // the line without its line end
};

// Compiled entries (length, pc, pieces, name, zero) one after another and
// the 0xFF end byte.
struct ExtBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// Appends compiled entries to a bounded buffer; an emission with no room
// left fails.
struct ExtWriter {
  uint8_t* bytes;
  size_t capacity;
  size_t used = 0;
  bool emit(uint8_t byte) {
    if (used >= capacity) return false;
    bytes[used++] = byte;
    return true;
  }
};

// Compiles one line (without its line end) at the writer's position.
// Sets `signature` when the line held one; on an error the writer's
// position is where it stood before the line.
struct ExtLineResult {
  ExtError error = ExtError::kNone;
  int column = 0;  // 1-based, on an error
  bool signature = false;
};
ExtLineResult compile_ext_line(const uint8_t* line, size_t length, ExtWriter& out);

// Reads the open stream to its end (or to a 0x1A) and compiles every line.
// Returns the number of signatures, -1 with `failure` filled, or
// kOutOfMemory (virus_list.h).
int read_ext_file(std::FILE* stream, ExtBuffer& out, ExtFailure& failure);

// What the program prints for a failure: the three-part report, or for a
// line too long the text handed to the fatal routine.
std::string format_ext_failure(const ExtFailure& failure, const char* file_name);

}  // namespace scan
