// Opcode skeleton: the walk over entry code, its steps and loop marks.

#include <gtest/gtest.h>

#include <vector>

#include "sv/engine/decoder.h"

namespace sv {
namespace {

struct Skeleton {
  std::vector<uint8_t> bytes;
  int result;
  int loopMark;
};

// Walks `code` (data[0] is the window start) from `entry` with the engine's 50 steps.
Skeleton walk(const std::vector<uint8_t>& code, int entry = 0) {
  std::vector<uint8_t> out(kSkeletonSteps, 0xEE);
  int loopMark = -1;
  const int result =
      buildSkeleton(code.data(), code.data() + entry, out.data(),
                    static_cast<int>(code.size()) - entry, kSkeletonSteps, &loopMark);
  out.resize(static_cast<size_t>(result + kSkeletonSteps));
  return {out, result, loopMark};
}

using Bytes = std::vector<uint8_t>;

struct SkeletonCase {
  const char* what;
  Bytes code;
  int entry;
  Bytes skeleton;
  int loopMark;
};

TEST(Skeleton, StepRules) {
  const SkeletonCase cases[] = {
      {"E9 is followed to its target",
       {0xE9, 0x02, 0x00, 0xCC, 0xCC, 0x40, 0x48, 0xC3},
       0,
       {0xE9, 0x40, 0x48, 0xC3},
       0},
      {"a backward E9 is followed too", {0x40, 0xC3, 0xE9, 0xFB, 0xFF}, 2, {0xE9, 0x40, 0xC3}, 0},
      {"E9 beyond the data is recorded and stepped over by 3",
       {0xE9, 0x00, 0x10, 0x41, 0xC3},
       0,
       {0xE9, 0x41, 0xC3},
       0},
      {"E9 before the window is stepped over by 3",
       {0xE9, 0xF0, 0xFF, 0x41, 0xC3},
       0,
       {0xE9, 0x41, 0xC3},
       0},
      // The edge-case list says 2; the one-byte table gives EB the value -3.
      {"EB beyond the data is stepped over by 3, as the table says",
       {0x90, 0xEB, 0x70, 0xCC, 0x41, 0xC3},
       0,
       {0x90, 0xEB, 0x41, 0xC3},
       0},
      {"EB inside the data is followed", {0xEB, 0x01, 0xCC, 0x42, 0xC3}, 0, {0xEB, 0x42, 0xC3}, 0},
      {"a near call is followed and a later RET ends the walk",
       {0xE8, 0x02, 0x00, 0x43, 0xC3, 0x50, 0xC3, 0x90},
       0,
       {0xE8, 0x50, 0xC3},
       0},
      {"RETF ends the walk", {0x90, 0xCB, 0x90}, 0, {0x90, 0xCB}, 0},
      {"IRET ends the walk", {0xCF, 0x90}, 0, {0xCF}, 0},
      {"RETF imm16 ends the walk", {0xCA, 0x02, 0x00, 0x90}, 0, {0xCA}, 0},
      {"F3 A4 gives two skeleton bytes", {0xF3, 0xA4, 0xC3}, 0, {0xF3, 0xA4, 0xC3}, 0},
      {"0F 82 is an ordinary instruction of the table's length",
       {0x0F, 0x82, 0xC3, 0x90},
       0,
       {0x0F, 0xC3},
       0},
      {"D6 ends the skeleton before it", {0x90, 0x40, 0xD6, 0x90}, 0, {0x90, 0x40}, 0},
      {"F1 ends the skeleton before it", {0xF1, 0x90}, 0, {}, 0},
      {"other conditional jumps are stepped over",
       {0x72, 0x10, 0x90, 0xC3},
       0,
       {0x72, 0x90, 0xC3},
       0},
      {"far jumps are stepped over", {0xEA, 0, 0, 0, 0, 0x90, 0xC3}, 0, {0xEA, 0x90, 0xC3}, 0},
      {"FF /4 [disp16] is stepped over by 4",
       {0xFF, 0x26, 0x00, 0x01, 0x90, 0xC3},
       0,
       {0xFF, 0x90, 0xC3},
       0},
      {"a loop back is marked and not followed",
       {0x90, 0xE2, 0xFD, 0xC3},
       0,
       {0x90, 0xE2, 0xC3},
       1},
      {"LOOPNZ is marked too", {0xE0, 0x10, 0xC3}, 0, {0xE0, 0xC3}, 1},
      {"a backward JZ inside the window marks a loop",
       {0x90, 0x74, 0xFD, 0xC3},
       0,
       {0x90, 0x74, 0xC3},
       1},
      {"a JNZ before the window start marks 2", {0x75, 0xF0, 0xC3}, 0, {0x75, 0xC3}, 2},
      {"a backward JZ behind the entry but inside the window marks 1",
       {0x90, 0x90, 0x74, 0xFC, 0xC3},
       2,
       {0x74, 0xC3},
       1},
      {"a forward JZ marks nothing", {0x74, 0x01, 0x90, 0xC3}, 0, {0x74, 0x90, 0xC3}, 0},
      {"no data, no skeleton", {0x90}, 1, {}, 0},
  };
  for (const SkeletonCase& c : cases) {
    const Skeleton s = walk(c.code, c.entry);
    EXPECT_EQ(s.bytes, c.skeleton) << c.what;
    EXPECT_EQ(s.loopMark, c.loopMark) << c.what;
  }
}

TEST(Skeleton, FiftyPlainInstructionsFillIt) {
  const Skeleton s = walk(Bytes(60, 0x90));
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.bytes, Bytes(50, 0x90));
}

TEST(Skeleton, ResultCountsTheStepsNotTaken) {
  const Skeleton s = walk({0x40, 0x41, 0x42});  // runs out of data after 3 steps
  EXPECT_EQ(s.result, 3 - 50);
  // A jump to itself keeps taking steps until they are used up.
  EXPECT_EQ(walk({0xEB, 0xFE, 0x90}).result, 0);
  EXPECT_EQ(walk({0xE9, 0xFD, 0xFF, 0x90}).bytes, Bytes(50, 0xE9));
}

TEST(Skeleton, InstructionOverhangingTheDataReadsZeros) {
  // B8 needs 2 more bytes; only 1 is there.  The walk records it and stops.
  const Skeleton s = walk({0x90, 0xB8, 0x01});
  EXPECT_EQ(s.bytes, (Bytes{0x90, 0xB8}));
  // An E9 whose displacement is cut off reads 00 00: a jump to the next
  // byte, which lies at the end of the data, so it is stepped over.
  EXPECT_EQ(walk({0x90, 0xE9}).bytes, (Bytes{0x90, 0xE9}));
}

}  // namespace
}  // namespace sv
