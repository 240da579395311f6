// Instruction length decoder: the binding tables, the ModR/M length rule
// and a comparison with a real disassembler where the tables agree with
// the processor.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "sv/engine/decoder.h"
#include "sv/engine/decoder_tables.h"
#include "tests/support/oracle.h"

namespace sv {
namespace {

struct DecodeCase {
  const char* what;
  std::vector<uint8_t> bytes;
  int result;
  int form;
};

int decode(std::vector<uint8_t> bytes, int* form) {
  bytes.resize(3, 0);
  return decodeLength(bytes.data(), form);
}

TEST(Decoder, RepresentativeOpcodesOfEveryClassAndKind) {
  const DecodeCase cases[] = {
      // One-byte table: ordinary values and control-transfer codes.
      {"NOP", {0x90}, 0, 1},
      {"MOV AL,imm8", {0xB0}, 1, 1},
      {"MOV AX,imm16", {0xB8}, 2, 1},
      {"ENTER", {0xC8}, 3, 1},
      {"RET imm16 counts as ordinary", {0xC2}, 2, 1},
      {"JCXZ counts as ordinary", {0xE3}, 1, 1},
      {"RET", {0xC3}, -1, 1},
      {"RETF", {0xCB}, -1, 1},
      {"IRET", {0xCF}, -2, 1},
      {"JZ", {0x74}, -2, 1},
      {"LOOP", {0xE2}, -2, 1},
      {"RETF imm16", {0xCA}, -3, 1},
      {"CALL rel16", {0xE8}, -3, 1},
      {"JMP rel16", {0xE9}, -3, 1},
      {"JMP rel8 is -3 in the table", {0xEB}, -3, 1},
      {"CALL far", {0x9A}, -5, 1},
      {"JMP far", {0xEA}, -5, 1},
      // Undefined first bytes.
      {"D6", {0xD6}, -10000 - 0xD6, 0},
      {"F1", {0xF1}, -10000 - 0xF1, 0},
      // ModR/M table, kinds 0, 4, 5, 6.
      {"ADD r/m,reg", {0x01, 0xC0}, 1, 200},
      {"IMUL r,r/m,imm16: base 1, immediate not counted", {0x69, 0xC0}, 1, 200},
      {"IMUL r,r/m,imm8: base 1, immediate not counted", {0x6B, 0xC0}, 1, 200},
      {"MOV r/m,sreg", {0x8C, 0xD8}, 1, 204},
      {"SHL r/m,imm8", {0xC1, 0xE0}, 2, 205},
      {"SHL r/m,1", {0xD1, 0xE0}, 1, 205},
      {"FPU escape", {0xD8, 0xC0}, 1, 206},
      // Kind 1 rows: C6 and C7 only with reg 0.
      {"MOV r/m8,imm8", {0xC6, 0x06}, 4, 201},
      {"C6 /1 has no row", {0xC6, 0xC8}, -101, 0},
      {"MOV r/m16,imm16", {0xC7, 0xC0}, 3, 201},
      // Group rows.
      {"80 /7", {0x80, 0xF8}, 2, 201},
      {"81 /0", {0x81, 0xC0}, 3, 201},
      {"82 /5", {0x82, 0xE8}, 2, 201},
      {"83 /3", {0x83, 0xD8}, 2, 201},
      {"F6 /0 TEST imm8", {0xF6, 0xC0}, 2, 201},
      {"F6 /1 has no entry", {0xF6, 0xC8}, -101, 0},
      {"F6 /7", {0xF6, 0xF8}, 1, 201},
      {"F7 /0 TEST imm16", {0xF7, 0xC0}, 3, 201},
      {"F7 /1 has no entry", {0xF7, 0xC8}, -101, 0},
      {"F7 /6", {0xF7, 0xF0}, 1, 201},
      {"F7 /7 has no entry", {0xF7, 0xF8}, -101, 0},
      {"FE /0", {0xFE, 0xC0}, 1, 201},
      {"FE /1", {0xFE, 0xC8}, 1, 201},
      {"FE /2 has no entry", {0xFE, 0xD0}, -101, 0},
      {"FF /0 INC", {0xFF, 0xC0}, 1, 201},
      {"FF /1 DEC", {0xFF, 0xC8}, 1, 201},
      {"FF /2 CALL r/m", {0xFF, 0xD0}, -2, 201},
      {"FF /3 CALL far m", {0xFF, 0xD8}, -2, 201},
      {"FF /4 JMP r/m", {0xFF, 0xE0}, -2, 201},
      {"FF /5 JMP far m", {0xFF, 0xE8}, -2, 201},
      {"FF /6 PUSH r/m", {0xFF, 0xF0}, 1, 201},
      {"FF /7 has no entry", {0xFF, 0xF8}, -101, 0},
      {"FF 26: JMP [disp16] grows away from zero", {0xFF, 0x26}, -4, 201},
      {"FF 56: CALL [BP+disp8]", {0xFF, 0x56}, -3, 201},
      // Two-byte table.
      {"0F A0 fixed", {0x0F, 0xA0}, 0, 309},
      {"0F 06 fixed", {0x0F, 0x06}, 0, 309},
      {"0F 86 meets its fixed row first", {0x0F, 0x86, 0x06}, 2, 309},
      {"0F 82 mod 3: one less than the rule", {0x0F, 0x82, 0xC0}, 1, 300},
      {"0F 82 [disp16]: one less than the rule", {0x0F, 0x82, 0x06}, 3, 300},
      {"0F B6 mod 1", {0x0F, 0xB6, 0x40}, 1, 300},
      {"0F 89 has no row", {0x0F, 0x89, 0x00}, -101, 0},
      {"0F 00 /0", {0x0F, 0x00, 0xC0}, 1, 301},
      {"0F 00 /3 has no row", {0x0F, 0x00, 0xD8}, -101, 0},
      {"0F 01 /6", {0x0F, 0x01, 0xF0}, 1, 301},
      {"0F 01 /7 has no row", {0x0F, 0x01, 0xF8}, -101, 0},
      {"0F 90 /0", {0x0F, 0x90, 0x06}, 3, 301},
      {"0F 90 /1 has no row", {0x0F, 0x90, 0xC8}, -101, 0},
      {"0F BA /4", {0x0F, 0xBA, 0xE0}, 2, 301},
      {"0F BA /0 has no row", {0x0F, 0xBA, 0xC0}, -101, 0},
      {"0F 20 row is never applied", {0x0F, 0x20, 0xC0}, -101, 0},
      {"F3 A4 (REP MOVSB)", {0xF3, 0xA4}, 0, 309},
      {"F2 AE (REPNE SCASB)", {0xF2, 0xAE}, 0, 309},
      {"F3 6C (REP INSB)", {0xF3, 0x6C}, 0, 309},
      {"F3 before a non-string byte", {0xF3, 0x90}, 0, 308},
      {"F2 before 0F", {0xF2, 0x0F}, 0, 308},
  };
  for (const DecodeCase& c : cases) {
    int form = -1;
    EXPECT_EQ(decode(c.bytes, &form), c.result) << c.what;
    EXPECT_EQ(form, c.form) << c.what;
  }
  const uint8_t nop[3] = {0x90, 0, 0};
  EXPECT_EQ(decodeLength(nop, nullptr), 0);  // the form is optional
}

TEST(Decoder, ModrmLengthRuleForEveryMod) {
  struct Row {
    uint8_t modrm;
    int positive;  // base 1
    int negative;  // base -2
  } rows[] = {
      {0xC0, 1, -2},  // mod 3: register
      {0x40, 2, -3},  // mod 1: disp8
      {0x80, 3, -4},  // mod 2: disp16
      {0x06, 3, -4},  // mod 0, r/m 6: [disp16]
      {0x00, 1, -2},  // mod 0 otherwise
      {0x07, 1, -2},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(modrmLength(1, r.modrm), r.positive) << std::hex << int{r.modrm};
    EXPECT_EQ(modrmLength(-2, r.modrm), r.negative) << std::hex << int{r.modrm};
    // Through the decoder: ADD r/m,reg (base 1) and JMP r/m (FF /4, base -2).
    const uint8_t add[3] = {0x01, r.modrm, 0};
    const uint8_t jmp[3] = {0xFF, static_cast<uint8_t>((r.modrm & 0xC7) | 0x20), 0};
    EXPECT_EQ(decodeLength(add, nullptr), r.positive);
    EXPECT_EQ(decodeLength(jmp, nullptr), r.negative);
  }
}

TEST(Decoder, BoundedDecodingReadsZerosPastTheData) {
  const uint8_t code[3] = {0x0F, 0x82, 0x06};           // the third byte is not available
  EXPECT_EQ(decodeLengthBounded(code, 2, nullptr), 1);  // 0F 82 00: rule(2, 00) - 1
  EXPECT_EQ(decodeLengthBounded(code, 3, nullptr), 3);
}

// ----------------------------------------------------------- instruction
// The instruction record: fields the tracer, the skeleton and the return
// analysis read instead of the bytes.

struct InstructionCase {
  const char* what;
  std::vector<uint8_t> bytes;
  InstructionClass kind;
  int length;
  int modrm;  // mod << 6 | reg << 3 | rm, -1 without a ModR/M byte
  uint16_t displacement;
  int immediateSize;
  uint16_t immediate;
  int relativeTarget;  // -99999 when not relative
};

constexpr int kNotRelative = -99999;
constexpr auto kOrd = InstructionClass::kOrdinary;
constexpr auto kXfer = InstructionClass::kTransfer;

TEST(DecoderInstruction, FieldsOfEveryForm) {
  const InstructionCase cases[] = {
      {"NOP", {0x90}, kOrd, 1, -1, 0, 0, 0, kNotRelative},
      {"MOV AL,12h", {0xB0, 0x12}, kOrd, 2, -1, 0, 1, 0x12, kNotRelative},
      {"MOV AX,1234h", {0xB8, 0x34, 0x12}, kOrd, 3, -1, 0, 2, 0x1234, kNotRelative},
      {"PUSH byte -2: raw, not extended", {0x6A, 0xFE}, kOrd, 2, -1, 0, 1, 0xFE, kNotRelative},
      {"INT 20h", {0xCD, 0x20}, kOrd, 2, -1, 0, 1, 0x20, kNotRelative},
      {"ENTER: the word operand", {0xC8, 0x10, 0x00, 0x01}, kOrd, 4, -1, 0, 2, 0x10, kNotRelative},
      {"MOV AX,[moffs]", {0xA1, 0x00, 0x02}, kOrd, 3, -1, 0, 2, 0x200, kNotRelative},
      {"ADD AX,BX", {0x01, 0xD8}, kOrd, 2, 0xD8, 0, 0, 0, kNotRelative},
      {"MOV AX,[BP-2]: disp8 sign-extended",
       {0x8B, 0x46, 0xFE},
       kOrd,
       3,
       0x46,
       0xFFFE,
       0,
       0,
       kNotRelative},
      {"LEA AX,[BP+1234h]", {0x8D, 0x86, 0x34, 0x12}, kOrd, 4, 0x86, 0x1234, 0, 0, kNotRelative},
      {"ADD word [0200h],1234h: immediate after the displacement",
       {0x81, 0x06, 0x00, 0x02, 0x34, 0x12},
       kOrd,
       6,
       0x06,
       0x200,
       2,
       0x1234,
       kNotRelative},
      {"ADD BX,-1 (83): raw byte", {0x83, 0xC3, 0xFF}, kOrd, 3, 0xC3, 0, 1, 0xFF, kNotRelative},
      {"MOV byte [BX+1],7", {0xC6, 0x47, 0x01, 0x07}, kOrd, 4, 0x47, 1, 1, 7, kNotRelative},
      {"IMUL imm8: the table counts no immediate",
       {0x6B, 0xC0, 0x05},
       kOrd,
       2,
       0xC0,
       0,
       0,
       0,
       kNotRelative},
      {"MOVZX: ModR/M is the third byte; the length one less than the rule",
       {0x0F, 0xB6, 0x47, 0x05},
       kOrd,
       2,
       0x47,
       5,
       0,
       0,
       kNotRelative},
      {"F3 A4: the prefix is an instruction", {0xF3, 0xA4}, kOrd, 1, -1, 0, 0, 0, kNotRelative},
      {"JMP rel16", {0xE9, 0x00, 0x01}, kXfer, 3, -1, 0, 2, 0x100, 0x103},
      {"JMP rel16 backward", {0xE9, 0xFD, 0xFF}, kXfer, 3, -1, 0, 2, 0xFFFD, 0},
      {"JMP rel16 wraps at 64K", {0xE9, 0xFD, 0x7F}, kXfer, 3, -1, 0, 2, 0x7FFD, -0x8000},
      {"CALL rel16", {0xE8, 0x10, 0x00}, kXfer, 3, -1, 0, 2, 0x10, 0x13},
      {"JMP rel8: the table's step is 3", {0xEB, 0xFE}, kXfer, 3, -1, 0, 1, 0xFE, 0},
      {"JZ rel8", {0x74, 0x80}, kXfer, 2, -1, 0, 1, 0x80, -126},
      {"LOOP rel8", {0xE2, 0x05}, kXfer, 2, -1, 0, 1, 5, 7},
      {"RETF imm16", {0xCA, 0x02, 0x00}, kXfer, 3, -1, 0, 2, 2, kNotRelative},
      {"IRET", {0xCF}, kXfer, 2, -1, 0, 0, 0, kNotRelative},
      {"JMP [0104h]", {0xFF, 0x26, 0x04, 0x01}, kXfer, 4, 0x26, 0x104, 0, 0, kNotRelative},
  };
  for (const InstructionCase& c : cases) {
    const CodeView code{c.bytes.data(), static_cast<int64_t>(c.bytes.size())};
    const Instruction i = decodeInstruction(code, 0);
    EXPECT_EQ(i.kind, c.kind) << c.what;
    EXPECT_EQ(i.length, c.length) << c.what;
    EXPECT_EQ(i.opcode, c.bytes[0]) << c.what;
    EXPECT_EQ(i.hasModrm, c.modrm >= 0) << c.what;
    if (c.modrm >= 0) {
      EXPECT_EQ(i.mod << 6 | i.reg << 3 | i.rm, c.modrm) << c.what;
      EXPECT_EQ(i.direct, (c.modrm & 0xC7) == 0x06) << c.what;
    }
    EXPECT_EQ(i.displacement, c.displacement) << c.what;
    EXPECT_EQ(i.immediateSize, c.immediateSize) << c.what;
    EXPECT_EQ(i.immediate, c.immediate) << c.what;
    EXPECT_EQ(i.relative, c.relativeTarget != kNotRelative) << c.what;
    if (c.relativeTarget != kNotRelative) {
      EXPECT_EQ(i.relativeTarget, c.relativeTarget) << c.what;
    }
  }
  const uint8_t far[] = {0xEA, 0x10, 0x00, 0xC0, 0x07};
  const Instruction jump = decodeInstruction(CodeView{far, 5}, 0);
  EXPECT_EQ(jump.immediate, 0x10);
  EXPECT_EQ(jump.segment, 0x07C0);
  const uint8_t undefined[] = {0xD6};
  const Instruction bad = decodeInstruction(CodeView{undefined, 1}, 0);
  EXPECT_EQ(bad.kind, InstructionClass::kNotDecodable);
  EXPECT_EQ(bad.length, 0);
  EXPECT_EQ(bad.result, -10000 - 0xD6);
}

TEST(DecoderInstruction, BytesOutsideTheCodeReadAsZero) {
  // 81 06 disp16 imm16 with only the opcode, ModR/M and one displacement
  // byte loaded: the rest reads as zero, nothing past the view is touched.
  const uint8_t bytes[] = {0x81, 0x06, 0x34, 0xAA, 0xBB, 0xCC};
  const Instruction cut = decodeInstruction(CodeView{bytes, 3}, 0);
  EXPECT_EQ(cut.length, 6);
  EXPECT_EQ(cut.displacement, 0x34);
  EXPECT_EQ(cut.immediate, 0);
  // At the last byte of the view and before its start.
  const uint8_t jump[] = {0x90, 0xE9};
  EXPECT_EQ(decodeInstruction(CodeView{jump, 2}, 1).relativeTarget, 3);
  EXPECT_EQ(decodeInstruction(CodeView{jump, 2}, -1).opcode, 0);
  const CodeView view{bytes, 4};
  EXPECT_TRUE(view.contains(2, 2));
  EXPECT_FALSE(view.contains(3, 2));
  EXPECT_FALSE(view.contains(-1, 2));
  EXPECT_FALSE(view.contains(INT64_MAX, 2));  // no overflow past the end
  EXPECT_EQ(view.word(3), 0x00AA);
}

// ---------------------------------------------------------------- oracle
// Where the tables agree with the processor, a real disassembler gives the
// same lengths.  Every candidate sits in its own 16-byte slot padded with
// NOPs, so one objdump run decodes them all.

using decoder::kByteClass;

struct Candidate {
  std::vector<uint8_t> bytes;
  int ours;  // instruction length by our tables
};

// Rows where the tables deliberately differ from the processor.
bool deliberateDifference(const std::vector<uint8_t>& b) {
  switch (b[0]) {
    case 0xEB:  // JMP rel8: -3 in the table, 2 bytes long
    case 0xCF:  // IRET: -2 in the table, 1 byte long
    case 0x69:  // IMUL imm16: immediate not counted
    case 0x6B:  // IMUL imm8: immediate not counted
    case 0x0F:  // two-byte rows: one less than the rule, 0F 86 fixed at 2
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:  // prefixes count as instructions
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
      return true;
    default:
      return false;
  }
}

// Encodings the 8086 does not define, which a disassembler shows as
// "(bad)" or reads as VEX and XOP prefixes: POP r/m with reg 1-7, and
// BOUND, LEA, LES, LDS with a register operand.
bool undefinedOn8086(const std::vector<uint8_t>& b) {
  if (b.size() < 2) return false;
  if (b[0] == 0x8F) return (b[1] & 0x38) != 0;
  const bool memoryOnly = b[0] == 0x62 || b[0] == 0x8D || b[0] == 0xC4 || b[0] == 0xC5;
  return memoryOnly && b[1] >= 0xC0;
}

std::vector<Candidate> candidates() {
  std::vector<Candidate> out;
  for (const auto& row : decoder::kOneByteTable) {
    std::vector<uint8_t> b{row.opcode};
    b.resize(1 + (row.value < 0 ? -row.value - 1 : row.value), 0);
    out.push_back({b, static_cast<int>(b.size())});
  }
  const uint8_t modrms[] = {0xC0, 0x40, 0x80, 0x06, 0x00};
  for (int op = 0; op < 256; ++op) {
    if (kByteClass[op] != decoder::kModrm) continue;
    for (int reg = 0; reg < 8; ++reg) {
      for (uint8_t m : modrms) {
        std::vector<uint8_t> b{static_cast<uint8_t>(op), static_cast<uint8_t>(m | reg << 3), 0, 0};
        const int r = decodeLength(b.data(), nullptr);
        if (r < 0) continue;  // no entry, or an indirect transfer
        b.resize(static_cast<size_t>(r + 1), 0);
        out.push_back({b, r + 1});
      }
    }
  }
  return out;
}

TEST(DecoderOracle, AgreesWithObjdumpWhereTheTablesFollowTheProcessor) {
  VELTRA_NEED_ORACLE(support::programOracle("objdump", "objdump --version"));
  const std::vector<Candidate> all = candidates();
  std::string blob;
  for (const Candidate& c : all) {
    std::string slot(16, '\x90');
    for (size_t i = 0; i < c.bytes.size(); ++i) slot[i] = static_cast<char>(c.bytes[i]);
    blob += slot;
  }
  const std::string base = testing::TempDir() + "/sv_decoder_oracle_" + std::to_string(getpid());
  const std::string bin = base + ".bin";
  const std::string text = base + ".txt";
  std::ofstream(bin, std::ios::binary) << blob;
  const std::string command =
      "objdump -D -b binary -m i8086 " + bin + " > " + text + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // "   10:\tf7 f8                \tidiv   %ax": address -> byte count.
  std::map<long, int> lengths;
  std::ifstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    const long address = std::strtol(line.c_str(), nullptr, 16);
    const size_t tab = line.find('\t', colon + 2);
    std::istringstream hex(line.substr(colon + 2, tab - colon - 2));
    int count = 0;
    for (std::string byte; hex >> byte;) ++count;
    lengths[address] = count;
  }
  int compared = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const Candidate& c = all[i];
    if (deliberateDifference(c.bytes) || undefinedOn8086(c.bytes)) continue;
    const auto it = lengths.find(static_cast<long>(i * 16));
    ASSERT_NE(it, lengths.end());
    EXPECT_EQ(it->second, c.ours) << "opcode " << std::hex << int{c.bytes[0]} << " "
                                  << (c.bytes.size() > 1 ? int{c.bytes[1]} : -1);
    ++compared;
  }
  EXPECT_GT(compared, 400);
  std::remove(bin.c_str());
  std::remove(text.c_str());
}

TEST(DecoderOracle, DeliberateDifferencesFollowTheTable) {
  // JMP rel8 is 2 bytes on the processor; the table gives -3.
  const uint8_t jmpShort[3] = {0xEB, 0x10, 0};
  EXPECT_EQ(decodeLength(jmpShort, nullptr), -3);
  // IRET is 1 byte; the table gives -2.
  const uint8_t iret[3] = {0xCF, 0, 0};
  EXPECT_EQ(decodeLength(iret, nullptr), -2);
  // IMUL AX,AX,imm16 is 4 bytes (3 after the opcode); the table gives 1.
  const uint8_t imul[3] = {0x69, 0xC0, 0};
  EXPECT_EQ(decodeLength(imul, nullptr), 1);
  // JBE rel16 (0F 86) is 4 bytes; the fixed row gives 2 (3 bytes).
  const uint8_t jbe[3] = {0x0F, 0x86, 0};
  EXPECT_EQ(decodeLength(jbe, nullptr), 2);
  // JB rel16 (0F 82) is 4 bytes; the table gives rule(2, third byte) - 1.
  const uint8_t jb[3] = {0x0F, 0x82, 0x00};
  EXPECT_EQ(decodeLength(jb, nullptr), 1);
  // A segment prefix is an instruction of its own.
  const uint8_t es[3] = {0x26, 0x90, 0};
  EXPECT_EQ(decodeLength(es, nullptr), 0);
}

}  // namespace
}  // namespace sv
