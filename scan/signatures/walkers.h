// The decryptor walkers: routines that decide, from the bytes of a program,
// whether its code is a decryption routine made by one of seven mutation
// engines.  Five read the code at a program's start or entry point (the
// EXE side); two execute a COM program from its first byte in a small
// emulator (the COM side).  They are functions of bytes: nothing here
// prints, reports or keeps state between calls.
//
// A walker never reads or writes outside the bytes it is given.  Where its
// rules would need bytes beyond them it answers "not recognised"; on the
// COM side, beyond the work area, it first goes on in the whole-file image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/bytes.h"

namespace scan {

// Results.  An EXE-side walker recognises its engine with 0 or more; a
// COM-side walker with -1 or more (walk_commanderbomber's evaluation
// recognises with -1).
constexpr int16_t kWalkRecognised = 0;
constexpr int16_t kWalkRecognisedByEvidence = -1;
constexpr int16_t kWalkNotRecognised = -2;
constexpr int16_t kWalkNoMemory = -3;
constexpr int16_t kWalkTooShort = -4;

constexpr bool exe_walk_recognised(int16_t result) {
  return result >= 0;
}
constexpr bool com_walk_recognised(int16_t result) {
  return result >= -1;
}

// ------------------------------------------------------------ EXE side
// Each takes the work area X[0 .. length - 1] and may change it (TridenT
// marks the calls it follows), so each needs its own copy of the code.
int16_t walk_mte(uint8_t* work, size_t length);      // -4 below 32 bytes
int16_t walk_trident(uint8_t* work, size_t length);  // -4 below 32 bytes
int16_t walk_freddy(uint8_t* work, size_t length);
int16_t walk_tremor2(uint8_t* work, size_t length);
int16_t walk_satanbug(uint8_t* work, size_t length);  // -4 below 150 bytes

// The EXE-side walkers in the order they are tried; the index is the
// walker's number and name is the name reported.  changesCode: the walker
// may write into its work area (TridenT's marks); the others only read
// it, so one copy of the code serves them in turn.
struct ExeWalker {
  int index;
  const char* name;
  int16_t (*walk)(uint8_t* work, size_t length);
  bool changesCode;
};
inline constexpr ExeWalker kExeWalkers[] = {
    {0, "MtE", walk_mte, false},           {1, "TridenT", walk_trident, true},
    {2, "Freddy", walk_freddy, false},     {3, "Tremor2", walk_tremor2, false},
    {4, "SatanBug", walk_satanbug, false},
};

// ------------------------------------------------------------ COM side
// What both COM-side walkers work on.  The work area holds the first
// `length` bytes of the file (loaded at 100h as a COM program) and is
// refilled from the caller's buffer before each walker.  When a walk runs
// past the work area it continues once, at the same offset, in the image
// of the whole file, read from `file` on demand.  The owner releases the
// image and its copy with the context.
struct WalkerContext {
  host::ByteSource file;    // the open file (memory in tests)
  uint8_t* work = nullptr;  // work area, `length` bytes
  uint16_t length = 0;
  uint16_t file_size = 0;               // the file's size, at most 65534
  std::unique_ptr<uint8_t[]> image;     // whole file, on demand
  std::unique_ptr<uint8_t[]> pristine;  // unchanged copy the image is restored from
};

// The image of the whole file (file_size bytes from offset 0 of `file`), or
// null when it cannot be read or memory cannot be obtained.  Every call
// after the first hands it out restored to the file's contents, so one
// walker never sees the marks another made.
uint8_t* whole_file_image(WalkerContext& context);

int16_t walk_uruguvau(WalkerContext& context);         // 0 / -2 / -3 / -4 below 350 bytes
int16_t walk_commanderbomber(WalkerContext& context);  // 0 or -1 / -2 / -3 / -4 below 32

struct ComWalker {
  int index;
  const char* name;
  int16_t (*walk)(WalkerContext& context);
};
inline constexpr ComWalker kComWalkers[] = {
    {0, "Uruguvau", walk_uruguvau},
    {1, "CommanderBomber", walk_commanderbomber},
};

}  // namespace scan
