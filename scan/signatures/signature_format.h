// The stored forms of scan's signatures, shared by the program and by the
// scandata tool that writes the built-in block: entry flag bits, the piece
// codes of a compiled pattern, the pattern bias, the keystream that
// enciphers the built-in block, and the limits of both forms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scan {

// Entry flag bits (virus_sig::flags).
namespace sigflag {
constexpr uint32_t kCom = 0x00000001;          // COM programs, COMMAND.COM included
constexpr uint32_t kExe = 0x00000002;          // EXE and DLL programs
constexpr uint32_t kBin = 0x00000004;          // BIN files
constexpr uint32_t kCommandCom = 0x00000008;   // the file COMMAND.COM
constexpr uint32_t kOtherProgram = 0x00000010; // overlays and the like
constexpr uint32_t kSys = 0x00000020;          // SYS device drivers
constexpr uint32_t kFileKinds = 0x0000003F;    // bits 0 to 5
constexpr uint32_t kExeEntry = 0x00000040;     // class 5
constexpr uint32_t kComEntry = 0x00000080;     // class 6
constexpr uint32_t kClass1 = 0x00000100;
constexpr uint32_t kClass2 = 0x00000200;
constexpr uint32_t kClass3 = 0x00000400;
constexpr uint32_t kClass4 = 0x00000800;
constexpr uint32_t kClasses1to4 = 0x00000F00;
constexpr uint32_t kExeLongEntry = 0x00001000; // with kExeEntry: class 7
constexpr uint32_t kWholeBuffer = 0x00004000;  // class 0
constexpr uint32_t kMemorySearch = 0x00030000; // carried, not acted on
constexpr uint32_t kPartitionTable = 0x00040000;
constexpr uint32_t kBootSector = 0x00080000;
constexpr uint32_t kSystemAreas = 0x000C0000;
constexpr uint32_t kCleanTarget = 0x01000000;
constexpr uint32_t kFound = 0x02000000;
constexpr uint32_t kOnlyWithX = 0x04000000;
constexpr uint32_t kLastReported = 0x08000000;
constexpr uint32_t kDeleteOnly = 0x10000000;    // delete an infected file without overwriting
constexpr uint32_t kCompressor = 0x20000000;   // not a virus; only with /CE
constexpr uint32_t kContinuation = 0x40000000;
constexpr uint32_t kAllFiles = 0x80000000;     // with kCleanTarget: scan all files
// Flags of every external entry before the built-in system-area bits are added.
constexpr uint32_t kExternal = 0x000200D3;
}  // namespace sigflag

// Piece codes of a compiled pattern: after the piece count byte `pc`, each
// piece starts with its code.
constexpr uint8_t kMaxLiteral = 100;   // 0..100: literal of that many bytes
constexpr uint8_t kGapBase = 100;      // 101..200: 0..code-100 bytes, then a literal
constexpr uint8_t kSkipBase = 200;     // 201..255: exactly code-200 bytes

// Every pattern byte is held as (plain + kPatternBias) mod 256, and so is
// every buffer searched, so plain patterns never stand in memory.
constexpr uint8_t kPatternBias = 0x3D;

// The built-in block is XORed with a linear congruential keystream: state =
// state * 1103515245 + 12345 (mod 2^32), output = bits 16 to 30; each byte
// takes the low 8 bits of the next output after kKeyDiscard are dropped.
constexpr uint32_t kKeySeed = 0x5654524Cu;
constexpr int kKeyDiscard = 37;

struct Keystream {
  uint32_t state = kKeySeed;
  Keystream() {
    for (int i = 0; i < kKeyDiscard; ++i) next();
  }
  uint32_t next() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFFu;
  }
  uint8_t mask() { return static_cast<uint8_t>(next()); }
};

// XORs size bytes with the keystream from its start: enciphers a plain
// block and deciphers an enciphered one.
inline void apply_keystream(uint8_t* block, size_t size) {
  Keystream key;
  for (size_t i = 0; i < size; ++i) block[i] ^= key.mask();
}

// Built-in record: flags (4 bytes, little-endian), length byte d = 1 + the
// compiled pattern's length, the pattern (pc and pieces, biased), the name
// and its zero.  A record whose flags are 0 ends the block.
constexpr int kMaxBuiltinLength = 80;     // d: pattern at most 79 bytes
// Pool for built-in patterns (each kept after its length byte, as external
// entries are, so every pattern's length stands at pat[-1]) and names.
constexpr size_t kPoolSize = 64000;

// External file limits.
constexpr size_t kExtBufferSize = 10000;  // all compiled entries and the 0xFF end
constexpr uint8_t kExtEnd = 0xFF;         // ends ext_buffer
constexpr int kExtLineMax = 150;          // characters, line feed not counted
constexpr int kExtHexDigitsMax = 200;     // one hex string: 100 bytes
constexpr int kExtSkipRunMax = 50;        // one run of '?'
constexpr int kExtGapMax = 99;            // n of *(n)
constexpr int kExtPiecesMax = 21;
constexpr int kExtExpandedMax = 128;      // literal bytes + '?' + gap maxima
constexpr int kExtPatternMax = 253;       // two header bytes plus the pieces

}  // namespace scan
