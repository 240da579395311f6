// Conformance with real processors: every single-instruction vector of
// ../shared/oracles/cpu8088 (captured from an 8086, and from an 80286 in
// real mode for the 80186 instructions) whose memory fits our memory map
// runs one instruction, and registers, flags (under the vector's mask) and
// written memory are compared.  Where the emulator differs from silicon on
// purpose the vector is skipped or compared in part, as the folder's
// README lists.  Run, skipped and failed counts are printed per file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sv/emulator/cpu.h"
#include "tests/support/oracle.h"

namespace sv::emu {
namespace {

namespace fs = std::filesystem;


// ------------------------------------------------------------ vector reading
struct Registers {
  // Indexed by the kAX…kDI constants from cpu.h; all twelve slots are compared after the step.
  uint16_t regs[12] = {};
  uint16_t ip = 0;
  uint16_t flags = 0;
};

// One line of an oracle file: the instruction bytes, the register state before and after, the
// memory bytes before and after, and the flags that count.
struct Vector {
  std::string src;
  std::vector<uint8_t> bytes;
  Registers init;
  Registers final;
  std::vector<std::pair<uint32_t, uint8_t>> initRam;
  std::vector<std::pair<uint32_t, uint8_t>> finalRam;
  // Stays 0xFFFF when the line has no flags_mask; runVector still keeps only the low twelve bits
  // of it.
  uint16_t flagsMask = 0xFFFF;
  // Set when the text "exception" appears anywhere in the line, not only as a key.
  bool exception = false;
};

// The numbers after `"key":` up to the closing bracket or brace.
std::vector<long> numbersAfter(const std::string& line, const std::string& key, char close) {
  std::vector<long> out;
  // Only the first occurrence of the key is used; the start skips the quote, key, quote and colon
  // (key size plus 3).
  size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return out;
  at += key.size() + 3;
  // Nesting depth decides the end: a closing bracket or brace ends the scan once it brings the
  // depth to zero or below and matches close. For ',' the scan ends at the first comma outside any
  // bracket, so "flags_mask":215, gives {215}. For "init_ram":[[1000,5],[1001,6]] the last ']'
  // brings depth from 1 to 0, giving 1000, 5, 1001, 6.
  int depth = 0;
  for (; at < line.size(); ++at) {
    const char ch = line[at];
    if (ch == '[' || ch == '{') ++depth;
    if (ch == ']' || ch == '}') {
      if (--depth <= 0 && ch == close) break;
    }
    if (ch == ',' && depth == 0 && close == ',') break;
    if ((ch >= '0' && ch <= '9') || ch == '-') {
      char* end = nullptr;
      out.push_back(std::strtol(line.c_str() + at, &end, 10));
      // strtol leaves end past the number; stepping back one lets the loop's ++at land on the
      // character after it.
      at = static_cast<size_t>(end - line.c_str()) - 1;
    }
  }
  return out;
}

Registers registersAfter(const std::string& line, const std::string& key) {
  static constexpr std::pair<const char*, int> kNames[] = {
      {"ax", kAX}, {"bx", kBX}, {"cx", kCX}, {"dx", kDX}, {"cs", kCS}, {"ss", kSS}, {"ds", kDS},
      {"es", kES}, {"sp", kSP}, {"bp", kBP}, {"si", kSI}, {"di", kDI}, {"ip", -1}, {"flags", -2}};
  Registers r;
  // The object is cut at its first '}', so it must be flat; each name is then searched as "name":
  // inside it.
  const size_t start = line.find("\"" + key + "\":{");
  const std::string object = line.substr(start, line.find('}', start) - start);
  for (const auto& [name, index] : kNames) {
    const size_t at = object.find(std::string("\"") + name + "\":");
    const auto value = static_cast<uint16_t>(std::stol(object.substr(at + std::strlen(name) + 3)));
    if (index >= 0) r.regs[index] = value;
    if (index == -1) r.ip = value;
    if (index == -2) r.flags = value;
  }
  return r;
}

std::vector<std::pair<uint32_t, uint8_t>> ramAfter(const std::string& line, const std::string& key) {
  const std::vector<long> n = numbersAfter(line, key, ']');
  std::vector<std::pair<uint32_t, uint8_t>> out;
  // Numbers are taken as address/value pairs; an odd trailing number is dropped.
  for (size_t i = 0; i + 1 < n.size(); i += 2) {
    out.emplace_back(static_cast<uint32_t>(n[i]), static_cast<uint8_t>(n[i + 1]));
  }
  return out;
}

Vector parse(const std::string& line) {
  Vector v;
  // The src text runs up to the next double quote, with no handling of escapes.
  const size_t src = line.find("\"src\":\"") + 7;
  v.src = line.substr(src, line.find('"', src) - src);
  for (long b : numbersAfter(line, "bytes", ']')) v.bytes.push_back(static_cast<uint8_t>(b));
  v.init = registersAfter(line, "init");
  v.final = registersAfter(line, "final");
  v.initRam = ramAfter(line, "init_ram");
  v.finalRam = ramAfter(line, "final_ram");
  // With ',' as the close only the first number after the key is read.
  const std::vector<long> mask = numbersAfter(line, "flags_mask", ',');
  if (!mask.empty()) v.flagsMask = static_cast<uint16_t>(mask[0]);
  v.exception = line.find("\"exception\"") != std::string::npos;
  return v;
}

std::vector<std::string> readLines(const fs::path& file) {
  std::vector<std::string> lines;
  // Decompresses through an external gzip process; an empty list comes back if the pipe cannot be
  // opened.
  const std::string command = "gzip -dc '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string line;
  int ch = 0;
  while ((ch = std::fgetc(pipe)) != EOF) {
    // A line is kept only when its newline is read, so text after the last newline is not
    // returned.
    if (ch == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(static_cast<char>(ch));
    }
  }
  pclose(pipe);
  return lines;
}

// ------------------------------------------------------------ running one
enum class Outcome { kPassed, kSkipped, kFailed };

struct Tally {
  // run counts passed and failed vectors alike; failed is a subset of it.
  int run = 0;
  int skipped = 0;
  int failed = 0;
  std::string firstFailure;
};

size_t opcodeIndex(const Vector& v) {
  size_t i = 0;
  // Skips segment-override (26, 2E, 36, 3E) and repeat (F2, F3) prefixes; a vector made only of
  // prefixes yields bytes.size(), which runVector skips.
  while (i < v.bytes.size() && (v.bytes[i] == 0x26 || v.bytes[i] == 0x2E || v.bytes[i] == 0x36 ||
                                v.bytes[i] == 0x3E || v.bytes[i] == 0xF2 || v.bytes[i] == 0xF3)) {
    ++i;
  }
  return i;
}

bool usesStack(uint8_t opcode, uint8_t modrm) {
  const uint8_t reg = (modrm >> 3) & 7;
  switch (opcode) {
    case 0x06: case 0x07: case 0x0E: case 0x16: case 0x17: case 0x1E: case 0x1F:
    case 0x60: case 0x61: case 0x68: case 0x6A: case 0x8F: case 0x9C: case 0x9D:
    case 0xC2: case 0xC3: case 0xCA: case 0xCB: case 0xE8:
      return true;
    case 0xFF:
      // For FF the reg field picks the form: 2 and 3 are the near and far CALLs, 6 is PUSH.
      return reg == 2 || reg == 3 || reg == 6;
    default:
      // 50–5F are the register PUSH and POP opcodes.
      return opcode >= 0x50 && opcode <= 0x5F;
  }
}

// Vectors of behaviour the emulator has on purpose (README of the folder).
bool documentedDifference(const Vector& v, bool from8086, uint8_t opcode, uint8_t modrm) {
  if (v.exception) return true;
  // LOCK (F0) is a one-byte instruction of its own here.
  if (std::find(v.bytes.begin(), v.bytes.end(), 0xF0) < v.bytes.begin() + opcodeIndex(v) + 1) {
    return true;
  }
  // The stack block lies below SS:FFFE and does not wrap within the segment.
  if (usesStack(opcode, modrm) && (v.init.regs[kSP] < 0x20 || v.init.regs[kSP] > 0xFFDF)) return true;
  // The IN opcodes E4, E5, EC and ED are always skipped.
  if (opcode == 0xE4 || opcode == 0xE5 || opcode == 0xEC || opcode == 0xED) return true;
  // The checks below apply to 8086 vectors only; 80286 vectors that got here are run.
  if (!from8086) return false;
  if ((opcode >= 0x60 && opcode <= 0x6F) || opcode == 0xC0 || opcode == 0xC1 || opcode == 0xC8 ||
      opcode == 0xC9 || opcode == 0x54) {
    return true;
  }
  // Only a CL count above 31 is skipped; smaller counts are run.
  if ((opcode == 0xD2 || opcode == 0xD3) && (v.init.regs[kCX] & 0xFF) > 31) return true;
  if (opcode == 0xFF && modrm == 0xF4) return true;  // PUSH SP through FF /6
  // Shift group reg 6 is SHL here (as on later processors), SETMO on the 8086.
  if (opcode >= 0xD0 && opcode <= 0xD3 && ((modrm >> 3) & 7) == 6) return true;
  // The 8086 wraps linear addresses at 1 MB; the emulator does not.
  for (int s = kES; s <= kDS; ++s) {
    if (v.init.regs[s] >= 0xF000) return true;
  }
  return false;
}

struct Layout {
  // Linear address of image[0]; stackBytes hold the initial bytes that fall in the stack window,
  // which the CPU's own stack block stores instead.
  uint32_t imageBase = 0;
  std::vector<uint8_t> image;
  std::vector<std::pair<uint32_t, uint8_t>> stackBytes;
  uint32_t stackTop = 0;
};

// The image spans every address the vector names, except the stack bytes
// of an instruction that pushes or pops; false when it cannot be one image.
bool layOut(const Vector& v, bool stack, Layout* out) {
  const uint32_t sp = linear(v.init.regs[kSS], v.init.regs[kSP]);
  // The stack window spans 32 bytes on either side of SS:SP; e.g. SP linear 0x1000 gives 0xFE0
  // through 0x101F and a stackTop of 0x1020.
  out->stackTop = sp + 32;
  const auto inStack = [&](uint32_t a) { return stack && a + 32 >= sp && a < sp + 32; };
  uint32_t low = 0xFFFFFFFF;
  uint32_t high = 0;
  for (const auto* ram : {&v.initRam, &v.finalRam}) {
    for (const auto& [address, value] : *ram) {
      if (inStack(address)) continue;
      low = std::min(low, address);
      high = std::max(high, address);
    }
  }
  // Rejected when no address lies outside the window, when the span reaches 0xFFFF bytes, or when
  // the stack block of kStackBytes would have to start below address zero.
  if (low > high || high - low >= 0xFFFF || (stack && out->stackTop < kStackBytes)) return false;
  // The image would cover the stack window: the two stores would alias.
  if (stack && low < sp + 32 && high + 32 >= sp) return false;
  out->imageBase = low;
  // Zero-filled and at least kMinImage long; bytes named only in finalRam start as zero.
  out->image.assign(std::max<size_t>(high - low + 1, kMinImage), 0);
  for (const auto& [address, value] : v.initRam) {
    if (inStack(address)) {
      out->stackBytes.emplace_back(address, value);
    } else {
      out->image[address - low] = value;
    }
  }
  return true;
}

std::string describe(const Vector& v, const Cpu& c, int stop) {
  char text[256];
  std::snprintf(text, sizeof text,
                "stop %d; ax %04X/%04X cx %04X/%04X dx %04X/%04X bx %04X/%04X sp %04X/%04X "
                "ip %04X/%04X flags %04X/%04X (ours/expected)",
                stop, c.regs[kAX], v.final.regs[kAX], c.regs[kCX], v.final.regs[kCX], c.regs[kDX],
                v.final.regs[kDX], c.regs[kBX], v.final.regs[kBX], c.regs[kSP], v.final.regs[kSP],
                c.ip, v.final.ip, c.flags, v.final.flags);
  return text;
}

// True when the memory operand of a pushing or popping instruction lies in
// the stack window: the stack block and the image are separate stores, so
// an alias between them (SS:SP and CS:BX naming one byte) is not modelled.
bool operandInStackWindow(const Vector& v, size_t at, uint8_t modrm) {
  // mod 3 names a register operand, which never touches memory.
  if ((modrm >> 6) == 3) return false;
  // A scratch Cpu is loaded only so the emulator's own effectiveSegment and effectiveOffset
  // compute the operand address, with the instruction bytes from the opcode onward in its prefetch
  // ring.
  Cpu probe;
  std::copy(std::begin(v.init.regs), std::end(v.init.regs), probe.regs);
  for (size_t i = 0; i < kPrefetchBytes && at + i < v.bytes.size(); ++i) probe.prefetchRing[i] = v.bytes[at + i];
  probe.window = probe.prefetchRing;
  probe.mod = modrm >> 6;
  probe.rm = modrm & 7;
  // When several segment prefixes precede the opcode, the last one wins.
  for (size_t i = 0; i < at; ++i) {
    const uint8_t p = v.bytes[i];
    if (p == 0x26 || p == 0x2E || p == 0x36 || p == 0x3E) {
      probe.segment = p == 0x26 ? kES : p == 0x2E ? kCS : p == 0x36 ? kSS : kDS;
      probe.segmentGiven = true;
    }
  }
  const uint32_t operand = linear(probe.regs[effectiveSegment(probe)], effectiveOffset(probe));
  const uint32_t sp = linear(v.init.regs[kSS], v.init.regs[kSP]);
  // The window test of layOut, widened by four bytes so that a four-byte operand touching the
  // window also counts.
  return operand + 4 + 32 > sp && operand < sp + 32;
}

int shiftCount(const Vector& v, size_t at, uint8_t opcode) {
  // D0/D1 shift by one and D2/D3 by CL masked to five bits; otherwise (C0/C1) the count is the
  // immediate after the ModRM and displacement bytes.
  if (opcode == 0xD0 || opcode == 0xD1) return 1;
  if (opcode == 0xD2 || opcode == 0xD3) return v.init.regs[kCX] & 0x1F;
  const uint8_t modrm = v.bytes[at + 1];
  const uint8_t mod = modrm >> 6;
  // mod 1 has one displacement byte; mod 2, or mod 0 with rm 6, has two; e.g. ModRM 0x46 puts the
  // count at at+3.
  const size_t displacement = mod == 1 ? 1 : mod == 2 || (mod == 0 && (modrm & 7) == 6) ? 2 : 0;
  return v.bytes[at + 2 + displacement] & 0x1F;
}

Outcome runVector(const Vector& v, bool from8086, std::string* failure) {
  const size_t at = opcodeIndex(v);
  if (at >= v.bytes.size()) return Outcome::kSkipped;
  const uint8_t opcode = v.bytes[at];
  const uint8_t modrm = at + 1 < v.bytes.size() ? v.bytes[at + 1] : 0;
  if (documentedDifference(v, from8086, opcode, modrm)) return Outcome::kSkipped;
  Layout layout;
  const bool stack = usesStack(opcode, modrm);
  if (stack && (opcode == 0x8F || opcode == 0xFF) && operandInStackWindow(v, at, modrm)) {
    return Outcome::kSkipped;
  }
  if (!layOut(v, stack, &layout)) return Outcome::kSkipped;

  Cpu c;
  // The instruction's offset inside the image, which becomes both the run's start and the current
  // code position.
  const uint32_t code = linear(v.init.regs[kCS], v.init.ip) - layout.imageBase;
  if (beginRun(c, layout.image.data(), static_cast<uint32_t>(layout.image.size()),
               static_cast<uint16_t>(code), v.init.ip, 0, 1000, 1000) != 0) {
    return Outcome::kSkipped;
  }
  // Registers and flags are set after beginRun, so the vector's state is what the step sees.
  std::copy(std::begin(v.init.regs), std::end(v.init.regs), c.regs);
  c.flags = v.init.flags;
  c.imageBase = layout.imageBase;
  c.code = c.previousCode = code;
  setStackRegion(c, layout.stackTop);
  for (const auto& [address, value] : layout.stackBytes) {
    // The stack block begins at stackTop minus kStackBytes, so each saved address is rebased
    // against that.
    c.stack[address - (layout.stackTop - kStackBytes)] = value;
  }
  // The prefetch ring is refilled only after code and the stack are in place.
  refillPrefetch(c);
  const int stop = step(c);
  // Unsupported, or the divide and AAM faults the emulator stops on.
  if ((stop == kStopUnsupported && c.executed == at) || stop == kStopDivide || stop == kStopAamZero) {
    return Outcome::kSkipped;
  }
  // Only the low twelve flag bits are ever compared.
  uint16_t mask = v.flagsMask & 0x0FFF;
  const uint8_t reg = (modrm >> 3) & 7;
  // For IMUL no flags are compared at all.
  if ((opcode == 0xF6 || opcode == 0xF7) && reg == 5) mask = 0;  // IMUL: its own CF/OF rule
  // Shifts and rotates: AF is undefined, and OF too unless the count is 1.
  if (opcode == 0xC0 || opcode == 0xC1 || (opcode >= 0xD0 && opcode <= 0xD3)) {
    mask &= static_cast<uint16_t>(~kAF);
    if (shiftCount(v, at, opcode) != 1) mask &= static_cast<uint16_t>(~kOF);
  }
  bool same = c.ip == v.final.ip && (c.flags & mask) == (v.final.flags & mask);
  for (int r = 0; r < 12; ++r) same = same && c.regs[r] == v.final.regs[r];
  for (const auto& [address, value] : v.finalRam) {
    // Each expected byte is read from the image first, then the stack block; an address in neither
    // compares against zero.
    const bool inImage = address >= layout.imageBase && address - layout.imageBase < layout.image.size();
    const uint32_t stackBase = layout.stackTop - kStackBytes;
    const bool inStackBlock = !inImage && address >= stackBase && address < layout.stackTop;
    const uint8_t ours = inImage        ? layout.image[address - layout.imageBase]
                         : inStackBlock ? c.stack[address - stackBase]
                                        : uint8_t{0};
    if (ours != value) {
      same = false;
      // Only the first mismatching address is named; the register summary is appended once at the
      // end.
      if (failure->empty()) *failure = "memory at " + std::to_string(address) + "; ";
    }
  }
  if (same) return Outcome::kPassed;
  *failure += describe(v, c, stop);
  return Outcome::kFailed;
}

TEST(EmulatorHardware, VectorsOfEverySupportedInstruction) {
  const support::Oracle oracle = support::sharedOracle("oracles/cpu8088");
  VELTRA_NEED_ORACLE(oracle);
  const fs::path kOracle = oracle.path;
  std::map<std::string, Tally> tallies;
  int failed = 0;
  for (const char* folder : {"8086", "80286"}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kOracle / folder)) {
      // Files are sorted so that tallies and the first failure recorded in each come out in a
      // fixed order.
      if (entry.path().string().ends_with(".jsonl.gz")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      // A file x.jsonl.gz in folder 8086 is tallied under 8086/x.
      const std::string key = std::string(folder) + "/" + file.filename().string().substr(0, file.filename().string().find(".jsonl"));
      Tally& tally = tallies[key];
      for (const std::string& line : readLines(file)) {
        std::string failure;
        // Vectors from the 8086 folder get the extra 8086-only skips.
        const Outcome outcome = runVector(parse(line), folder == std::string("8086"), &failure);
        if (outcome == Outcome::kPassed) ++tally.run;
        if (outcome == Outcome::kSkipped) ++tally.skipped;
        if (outcome == Outcome::kFailed) {
          ++tally.run;
          ++tally.failed;
          ++failed;
          // Keeps the start of the vector's line, at most 120 characters, plus the failure text,
          // for the first failure of each file.
          if (tally.firstFailure.empty()) tally.firstFailure = line.substr(0, 120) + "\n    " + failure;
        }
      }
    }
  }
  int run = 0;
  int skipped = 0;
  for (const auto& [key, tally] : tallies) {
    std::printf("%-12s run %4d skipped %4d failed %4d\n", key.c_str(), tally.run, tally.skipped,
                tally.failed);
    if (!tally.firstFailure.empty()) std::printf("  first failure: %s\n", tally.firstFailure.c_str());
    run += tally.run;
    skipped += tally.skipped;
  }
  std::printf("total: run %d skipped %d failed %d\n", run, skipped, failed);
  // Skipped vectors never fail the test; only mismatches do.
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace sv::emu
