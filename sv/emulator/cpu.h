// The emulator's machine: one record holding the registers, the memory map,
// the decoded instruction and the loop tracking of one run, and the routines
// the run loop and the instruction handlers share.  Nothing here is global;
// a run touches only its record, its stack block and the caller's image.
#pragma once

#include <cstdint>
#include <memory>

#include "host/bytes.h"

namespace sv::emu {

// Register file indices, in processor order.
enum Reg : uint8_t { kAX, kCX, kDX, kBX, kSP, kBP, kSI, kDI, kES, kCS, kSS, kDS };

enum Flag : uint16_t {
  kCF = 0x0001,
  kPF = 0x0004,
  kAF = 0x0010,
  kZF = 0x0040,
  kSF = 0x0080,
  kTF = 0x0100,
  kIF = 0x0200,
  kDF = 0x0400,
  kOF = 0x0800,
};
inline constexpr uint16_t kInitialFlags = 0x0202;
inline constexpr uint16_t kLoadedFlagsOr = 0x0002;    // after POPF and SAHF
inline constexpr uint16_t kLoadedFlagsAnd = 0x0FD7;  // bits 3, 5 and 12-15 cleared

// Stop codes: every run ends with one of them.
enum Stop : int {
  kStopUnsupported = -3,
  kStopShortImage = -5,
  kStopNoMemory = -6,
  kStopStack = -7,
  kStopAamZero = -8,
  kStopBudget = -9,
  kStopSameByte = -10,
  kStopOutside = -11,
  kStopLoopLimit = -12,
  kStopTooLong = -14,
  kStopStackMoved = -18,
  kStopIdleLoop = 239,
  kStopDivide = 248,
};

inline constexpr uint16_t kLoadSegment = 0x4000;     // CS, DS, ES of the loaded program
inline constexpr uint32_t kStackBytes = 8192;        // the stack block
inline constexpr int kPrefetchBytes = 10;            // longest instruction with its prefixes
// Bytes past the window's end that decoding may look at (a ModR/M byte
// after an opcode in the window's last byte); every window has them.
inline constexpr int kPrefetchSlack = kPrefetchBytes;
// A window that has kept bytes fetched before a write to them slides
// through a ring of this many bytes (plus room for the window), moved back
// to its start when it passes it.
inline constexpr int kPrefetchRing = 64;
inline constexpr int kPrefetchFill = 16;  // bytes one ring refill copies
inline constexpr uint32_t kMinImage = 16;            // shorter images are not run
inline constexpr uint16_t kSameByteLimit = 256;      // consecutive same first bytes
inline constexpr uint16_t kIdleLimit = 16;           // idle iterations before a loop is left
// Element operations (bytes or words moved, stored or compared) that the
// repeated string instructions may do in one run.  A repeated instruction
// counts as one instruction, so without this bound code that keeps loop
// tracking from settling could do about 10^9 element operations within the
// instruction budget; 250,000 keeps the worst run near the cost of a run of
// the whole instruction budget (both a few milliseconds at most).
inline constexpr uint32_t kElementBudget = 250000;

// Where execution resumes when an idle loop is left.
struct LoopExit {
  bool pending = false;
  uint16_t ip = 0;
  uint16_t cs = 0;
  int64_t code = 0;
};

struct LoopTracking {
  bool hasHead = false;
  uint16_t headIp = 0;
  uint16_t headCs = 0;
  uint16_t idle = 0;                // arrivals at the head without an image write
  uint32_t writing = 0;             // writing iterations of this loop
  uint32_t totalWriting = 0;        // writing iterations of the whole run
  uint32_t minusOneJumps = 0;       // short jumps into their own operand byte
  bool imageWritten = false;        // an image destination since the last arrival
  LoopExit exit;
};

// The instruction being executed, as decoded (prefixes apart).  The decode
// cache keeps copies of it by code offset.
struct DecodedInstruction {
  uint8_t opcode = 0;
  uint8_t mod = 0, reg = 0, rm = 0;
  uint8_t displacementBytes = 0;
  uint8_t operandSize = 0;
  uint8_t accessClass = 0;
  uint8_t instructionLength = 0;
};

struct Cpu;
// An instruction's handler: 0 or a stop code.
using Handler = int (*)(Cpu&);

// Instructions decoded straight from the image, by code offset, with their
// handlers: key is the offset + 1 (0 for an empty entry).  A write to the
// image drops the entries whose bytes it reaches.
struct DecodeEntry {
  uint32_t key = 0;
  DecodedInstruction instruction;
  Handler handler = nullptr;
};
inline constexpr uint32_t kDecodeCacheSize = 256;  // entries, a power of two
inline constexpr uint32_t kLongestUnprefixed = 6;  // opcode, ModR/M, 2 + 2 bytes

// The machine.  The instruction being executed is its base, so that a
// cached decode is copied in one go.
struct Cpu : DecodedInstruction {
  uint16_t regs[12] = {};
  uint16_t ip = 0;
  uint16_t flags = kInitialFlags;

  // Memory map (linear addresses, no wrap-around).
  uint8_t* image = nullptr;
  uint32_t imageLength = 0;
  uint32_t imageBase = 0;  // linear address of image[0]
  uint32_t stackTop = 0;   // linear address just above the stack region
  std::unique_ptr<uint8_t[]> stack;  // kStackBytes, the region's bytes
  uint32_t stackPosition = kStackBytes;  // offset of the stack block's top
  uint16_t shadowSp = 0xFFFE;
  uint8_t scratch[4] = {};  // every address outside the image and the stack

  // Instruction stream: code is an offset into the image (may lie outside;
  // the checks stop the run then).
  int64_t code = 0;
  int64_t previousCode = 0;
  // The prefetch buffer: the kPrefetchBytes bytes at the code offset as
  // they were fetched.  While no write has reached bytes already fetched it
  // is the image itself (window points into it); otherwise, and near the
  // image's ends, the fetched bytes are kept in the ring.
  const uint8_t* window = nullptr;
  bool windowInRing = true;
  uint32_t directEnd = 0;  // code offsets below it have a whole window in the image
  uint8_t prefetchStart = 0;  // the window's first byte in the ring
  uint8_t position = 0;       // window index of the opcode (after prefixes)
  uint8_t prefetchRing[kPrefetchRing + kPrefetchBytes + kPrefetchSlack + kPrefetchFill] = {};

  // The decode cache, used while the window is the image itself; code
  // offsets of cached instructions lie in [decodedLow, decodedHigh).
  std::unique_ptr<DecodeEntry[]> decodeCache;  // kDecodeCacheSize entries
  uint32_t decodedLow = UINT32_MAX;
  uint32_t decodedHigh = 0;

  // The prefixes of the instruction being executed.
  uint8_t segment = kDS;  // segment register index of memory operands
  bool segmentGiven = false;
  uint8_t repeatPrefix = 0;  // 0, 0xF2 or 0xF3
  bool transferOperand = false;  // FF /2-/5: an unmapped operand stops the run
  bool ipChanged = false;        // the handler set IP (and code): refill

  uint32_t executed = 0;
  uint32_t elements = 0;
  uint16_t sameByteRun = 0;
  int stopCode = 0;
  uint32_t budget = 0;
  uint32_t loopLimit = 0;
  uint32_t elementBudget = kElementBudget;
  LoopTracking loop;

  // Opcode trace: opcodes of executed instructions while capacity lasts.
  uint8_t* trace = nullptr;
  uint16_t traceCapacity = 0;
  uint16_t traceRecorded = 0;
};

// ---------------------------------------------------------------- registers
inline uint8_t byteReg(const Cpu& c, uint8_t index) {
  return static_cast<uint8_t>(c.regs[index & 3] >> ((index >> 2) * 8));
}
inline void setByteReg(Cpu& c, uint8_t index, uint8_t value) {
  const unsigned shift = (index >> 2) * 8u;
  uint16_t& r = c.regs[index & 3];
  r = static_cast<uint16_t>((r & ~(0xFFu << shift)) | (unsigned{value} << shift));
}
inline bool flag(const Cpu& c, uint16_t f) {
  return (c.flags & f) != 0;
}
inline void setFlag(Cpu& c, uint16_t f, bool on) {
  c.flags = static_cast<uint16_t>(on ? (c.flags | f) : (c.flags & ~f));
}
inline uint32_t linear(uint16_t segment, uint16_t offset) {
  return uint32_t{segment} * 16u + offset;
}

// Instruction bytes, counted from the opcode.  The length check has made
// sure an instruction's bytes lie in the window; every window has
// kPrefetchSlack readable bytes past its end for the decoder's look ahead.
inline uint8_t fetch(const Cpu& c, int offset) {
  return c.window[c.position + offset];
}
inline uint16_t fetchWord(const Cpu& c, int offset) {
  return static_cast<uint16_t>(fetch(c, offset) | fetch(c, offset + 1) << 8);
}
// The immediate that follows the ModR/M byte and its displacement.
inline uint16_t modrmImmediate(const Cpu& c, int size) {
  const int at = 2 + c.displacementBytes;
  return size == 1 ? fetch(c, at) : fetchWord(c, at);
}

// ------------------------------------------------------------------ memory
// An operand: a register (memory null; index of a byte register for size
// 1, of the register file for size 2) or bytes in the image, the stack
// block or the scratch area.
struct Operand {
  uint8_t* memory = nullptr;
  uint8_t reg = 0;
};

uint8_t* mapLinear(Cpu& c, uint32_t address, int size, uint8_t segment);
uint8_t* mapOperand(Cpu& c, uint8_t segment, uint16_t offset, int size);
uint16_t effectiveOffset(const Cpu& c);
uint8_t effectiveSegment(const Cpu& c);
int resolveMemory(Cpu& c, int size, Operand* out);

// The operand of the ModR/M byte; -11 when a memory operand maps nowhere.
inline int resolveRm(Cpu& c, int size, Operand* out) {
  if (c.mod == 3) {
    *out = Operand{nullptr, c.rm};
    return 0;
  }
  return resolveMemory(c, size, out);
}

inline uint16_t readOperand(const Cpu& c, const Operand& op, int size) {
  if (op.memory != nullptr) return size == 1 ? op.memory[0] : host::le16(op.memory);
  return size == 1 ? byteReg(c, op.reg) : c.regs[op.reg];
}

inline void writeOperand(Cpu& c, const Operand& op, int size, uint16_t value) {
  if (op.memory != nullptr) {
    if (size == 1) {
      op.memory[0] = static_cast<uint8_t>(value);
    } else {
      host::putLe16(op.memory, value);
    }
  } else if (size == 1) {
    setByteReg(c, op.reg, static_cast<uint8_t>(value));
  } else {
    c.regs[op.reg] = value;
  }
}

int push(Cpu& c, uint16_t value);
int pop(Cpu& c, uint16_t* value);
void setStackRegion(Cpu& c, uint32_t stackTop);
int moveStackTop(Cpu& c);

// After an instruction: when SP moved, SS:SP must lie in the stack region
// and the stack block's top follows it.
inline int synchroniseStack(Cpu& c) {
  return c.regs[kSP] == c.shadowSp ? 0 : moveStackTop(c);
}

// -------------------------------------------------------------- run loop
// Prepares a run; the caller may then adjust registers before running.
int beginRun(Cpu& c, uint8_t* image, uint32_t length, uint16_t entry, uint16_t ip,
             int16_t stackDistance, uint32_t budget, uint32_t loopLimit);
// Fetches a whole new window at the code offset (a transfer, a run's start).
void refillPrefetch(Cpu& c);
// Whether the window at this code offset, its slack included, lies in the
// image.
inline bool directWindow(const Cpu& c, int64_t code) {
  return static_cast<uint64_t>(code) < c.directEnd;  // negative offsets become huge
}
// Moves the window past the instruction just executed, or to a transfer's
// target, unless both windows lie in the image and nothing fetched was
// written (the run loop handles that case itself).
void advancePrefetchSlowly(Cpu& c);
// Before image bytes at [offset, offset + size) may be written: bytes of
// the window already fetched keep their fetched values, and instructions
// cached from those bytes are decoded again.
void guardPrefetch(Cpu& c, uint32_t offset, uint32_t size);
// The checks before the first instruction and its window; 0 or a stop.
int startRun(Cpu& c);
// One instruction, after startRun.
int step(Cpu& c);
// startRun, then instructions until a stop.
int run(Cpu& c);

// Control transfers: set CS:IP and code to the target and ask for a refill.
void transferTo(Cpu& c, uint16_t cs, uint16_t ip);
// A taken short jump with its signed displacement (loop heuristics included).
void shortJump(Cpu& c, int8_t displacement);
// A near jump to ip (E9, FF /4): loop heuristics for backward targets.
void nearJump(Cpu& c, uint16_t target);

}  // namespace sv::emu
