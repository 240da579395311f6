// The EXE-side decryptor walkers: each recognises a synthetic decryptor of
// its engine and not a near miss, and the rules at their edges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scan/signatures/freddy_profile.h"
#include "scan/signatures/walkers.h"
#include "tests/scan/signatures/walker_support.h"

namespace scan {
namespace {

using testing::Bytes;
using testing::concat;
using testing::ExeWalk;
using testing::insert_at;
using testing::repeat;
using testing::shape;
using testing::walk_exe;

TEST(ExeWalkers, EachRecognisesItsOwnShapeAloneAndNotItsNearMiss) {
  const char* shapes[] = {"mte", "trident", "freddy", "tremor2", "satanbug"};
  for (const ExeWalker& walker : kExeWalkers) {
    for (int other = 0; other < 5; ++other) {
      const Bytes code = shape(shapes[other]);
      EXPECT_EQ(exe_walk_recognised(walk_exe(walker.walk, code)), other == walker.index)
          << walker.name << " over " << shapes[other];
    }
    EXPECT_EQ(walk_exe(walker.walk, shape(std::string(shapes[walker.index]) + "_miss")),
              kWalkNotRecognised)
        << walker.name;
  }
}

TEST(ExeWalkers, ShortWorkAreas) {
  struct Case {
    ExeWalk walk;
    size_t minimum;
  } cases[] = {{walk_mte, 32}, {walk_trident, 32}, {walk_satanbug, 150}};
  for (const Case& c : cases) {
    EXPECT_EQ(walk_exe(c.walk, repeat(0x90, c.minimum - 1)), kWalkTooShort) << c.minimum;
    EXPECT_EQ(walk_exe(c.walk, repeat(0x90, c.minimum)), kWalkNotRecognised) << c.minimum;
  }
  for (const ExeWalker& walker : kExeWalkers) {
    const int16_t empty = walk_exe(walker.walk, {});
    EXPECT_TRUE(empty == kWalkTooShort || empty == kWalkNotRecognised) << walker.name;
  }
}

// 8B 87 00 10: MOV AX, [BX+1000h], a memory operand the engine uses.
const Bytes kLoad = {0x8B, 0x87, 0x00, 0x10};
const Bytes kMovBx = {0xBB, 0x34, 0x12};  // MOV BX, 1234h: no memory operand

Bytes padded(Bytes code, size_t size = 64) {
  code.resize(size, 0xCC);  // INT 3: rejected
  return code;
}

TEST(WalkMte, BackwardJnzClosesALoopOnlyAfterAMemoryOperandAndInsideTheWindow) {
  struct Case {
    const char* what;
    Bytes code;
    int16_t result;
  } cases[] = {
      {"memory operand, then INC BX and JNZ back to it", concat({kLoad, {0x43, 0x75, 0xF9}}), 0},
      {"no memory operand yet: passed over", concat({kMovBx, {0x43, 0x75, 0xFA}}), -2},
      {"target before the window start: passed over", concat({kLoad, {0x75, 0xF0}}), -2},
      {"JNZ -3 is passed over", concat({kLoad, {0x43, 0x43, 0x75, 0xFD}}), -2},
      {"target inside the load (87 00: a form not taken)", concat({kLoad, {0x43, 0x75, 0xFA}}), -2},
      {"a prefix and the instruction after it at the target", concat({{0x2E}, kLoad, {0x75, 0xF9}}),
       0},
      {"a prefix at the target, then INC BX", concat({kLoad, {0xB8, 0x2E, 0x43, 0x75, 0xFC}}), 0},
      {"a prefix at the target, then INT 3", concat({kLoad, {0xB8, 0x2E, 0xCC, 0x75, 0xFC}}), -2},
  };
  for (const Case& c : cases) EXPECT_EQ(walk_exe(walk_mte, padded(c.code)), c.result) << c.what;
}

TEST(WalkMte, WindowMovesOnlyAfterANearJumpCloseToItsStart) {
  // E9 0000 at 0 marks the window for one move; at 512 it starts again, so
  // a JNZ just after 512 may not reach back before it.
  auto code = [](bool mark, int8_t back) {
    Bytes bytes = concat({mark ? Bytes{0xE9, 0x00, 0x00} : Bytes{0x90, 0x90, 0x90}, kLoad});
    bytes.resize(512, 0x90);
    Bytes loop = {0x43, 0x43, 0x43, 0x43, 0x75, static_cast<uint8_t>(back)};
    return padded(concat({bytes, loop}), 600);
  };
  EXPECT_EQ(walk_exe(walk_mte, code(true, -6)), 0);    // target 512, in the moved window
  EXPECT_EQ(walk_exe(walk_mte, code(true, -8)), -2);   // target 510, before it
  EXPECT_EQ(walk_exe(walk_mte, code(false, -6)), -2);  // no mark: the walk ends at 512
}

TEST(WalkMte, ForwardJnzTriesTheFallThroughThenTheJump) {
  // JNZ +2 over two rejected bytes; at the target INC BX and JNZ back to 0.
  EXPECT_EQ(walk_exe(walk_mte, padded(concat({kLoad, {0x75, 0x02, 0xCC, 0xCC, 0x43, 0x75, 0xF5}}))),
            0);
  EXPECT_EQ(walk_exe(walk_mte, padded(concat({kLoad, {0x75, 0x02, 0xCC, 0xCC, 0xCC}}))), -2);
}

TEST(WalkMte, RepeatedForwardJnzEndsQuickly) {
  // Each JNZ +1 doubles the walks; the step budget ends them.
  Bytes code;
  while (code.size() < 6144) code.insert(code.end(), {0x75, 0x01, 0x90});
  EXPECT_EQ(walk_exe(walk_mte, code), -2);
  // A loop closed after a run of them is still found.
  Bytes closing = concat({kLoad, Bytes(code.begin(), code.begin() + 300), {0x75, 0x80}});
  EXPECT_EQ(walk_exe(walk_mte, padded(closing, 400)), 0);
}

TEST(WalkMte, NearJumpBeyondTheWorkAreaIsNotRecognised) {
  // E9 FFFF leads 65538 bytes on, the displacement taken unsigned.
  EXPECT_EQ(walk_exe(walk_mte, padded(concat({kLoad, {0xE9, 0xFF, 0xFF}}))), -2);
}

TEST(WalkTrident, RepeatedOpcodes) {
  const Bytes code = shape("trident");
  struct Case {
    size_t at;  // where the NOPs go: 0, or after the first instruction
    size_t nops;
    int16_t result;
  } cases[] = {
      {0, 7, 0},
      {0, 8, -2},  // the first instruction is compared with itself
      {3, 8, 0},
      {3, 9, -2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(walk_exe(walk_trident, insert_at(code, c.at, repeat(0x90, c.nops))), c.result)
        << c.at << " " << c.nops;
}

TEST(WalkTrident, LoopInstructionsThatCloseNoLoop) {
  const Bytes code = shape("trident");
  struct Case {
    Bytes inserted;  // after the first instruction
    int16_t result;
  } cases[] = {
      {{0xE2, 0xFD}, 0},        // LOOP -3: passed over
      {{0xE2, 0xFC}, -2},       // LOOP -4: rejected
      {{0xE2, 0x00}, -2},       // LOOP 0: rejected
      {{0x74, 0x00}, 0},        // JZ 0: passed over
      {{0x74, 0xFE}, -2},       // JZ -2: rejected
      {{0xEB, 0x01, 0xCC}, 0},  // JMP over a rejected byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(walk_exe(walk_trident, insert_at(code, 3, c.inserted)), c.result)
        << int{c.inserted[0]} << " " << int{c.inserted[1]};
}

TEST(WalkTrident, CallsAreMarkedAndFollowedForward) {
  const Bytes code = shape("trident");
  // CALL +1 over a rejected byte: followed, and its opcode marked.
  Bytes called = insert_at(code, 3, {0xE8, 0x01, 0x00, 0xCC});
  std::unique_ptr<uint8_t[]> work(new uint8_t[called.size()]);
  std::copy(called.begin(), called.end(), work.get());
  EXPECT_EQ(walk_trident(work.get(), called.size()), 0);
  EXPECT_EQ(work[3], 0xCC);
  // A backward CALL is marked, not followed: its displacement bytes are
  // taken as instructions (here FE FF: rejected).
  EXPECT_EQ(walk_exe(walk_trident, insert_at(code, 3, {0xE8, 0xFE, 0xFF})), -2);
}

// The Freddy shape with the immediate of its MOV BX, 5A3Ch replaced.
Bytes freddy_with_key(uint8_t low, uint8_t high) {
  Bytes code = shape("freddy");
  const Bytes mov = {0xBB, 0x3C, 0x5A};
  auto at = std::search(code.begin(), code.end(), mov.begin(), mov.end());
  EXPECT_NE(at, code.end());
  at[1] = low;
  at[2] = high;
  return code;
}

TEST(WalkFreddy, DosCallBeforeTheLoopWhateverTheStatistics) {
  // The same bytes in either order give the same statistics.
  EXPECT_EQ(walk_exe(walk_freddy, freddy_with_key(0x21, 0xCD)), 0);
  EXPECT_EQ(walk_exe(walk_freddy, freddy_with_key(0xCD, 0x21)), -2);
}

TEST(WalkFreddy, ToleranceBoundaryIncludesTheMargin) {
  int64_t d[256];
  for (size_t i = 0; i < 256; ++i) d[i] = freddy::kProfile[i].expected * freddy::kProfileUnit;
  EXPECT_TRUE(freddy::profile_fits(d));
  const size_t last = 255;  // 0x89: 8.3142522 +- 6.287025
  const int64_t expected = freddy::kProfile[last].expected * freddy::kProfileUnit;
  const int64_t reach = freddy::kProfile[last].tolerance * freddy::kProfileUnit + freddy::kMargin;
  struct Case {
    int64_t value;
    bool fits;
  } cases[] = {
      {expected + reach, true},
      {expected + reach + 1, false},
      {expected - reach, true},
      {expected - reach - 1, false},
  };
  for (const Case& c : cases) {
    d[last] = c.value;
    EXPECT_EQ(freddy::profile_fits(d), c.fits) << c.value;
  }
}

TEST(WalkFreddy, SmoothingFollowsTheWindowsInPlace) {
  // The statistics of the shape's bytes before its loop instruction, by a
  // plain floating-point reading of the steps: each window of five rows
  // (fewer at the end) replaced by its mean, in order.
  const Bytes code = shape("freddy");
  const size_t p = code.size() - 64 - 2;  // the JNZ lies before the 64-byte body
  ASSERT_EQ(code[p], 0x75);
  int counts[256] = {};
  for (size_t i = 0; i < p; ++i) ++counts[code[i]];
  double reference[256];
  for (size_t i = 0; i < 256; ++i)
    reference[i] = 100.0 * counts[freddy::kProfile[i].byte] / static_cast<double>(p);
  for (size_t i = 0; i < 255; ++i) {
    const size_t w = i <= 251 ? 5 : 256 - i;
    double sum = 0;
    for (size_t j = i; j < i + w; ++j) sum += reference[j];
    for (size_t j = i; j < i + w; ++j) reference[j] = sum / static_cast<double>(w);
  }
  int64_t smoothed[256];
  freddy::smoothed_percentages(code.data(), p, smoothed);
  for (size_t i = 0; i < 256; ++i)
    EXPECT_NEAR(static_cast<double>(smoothed[i]) / 1e9, reference[i], 1e-8) << i;
}

TEST(WalkTremor2, NeverLooksBeyondTheFirst35Bytes) {
  const Bytes code = shape("tremor2");
  // Only the first 35 bytes given (a read past them would be seen), and
  // whatever follows them: recognised alike.
  EXPECT_EQ(walk_exe(walk_tremor2, Bytes(code.begin(), code.begin() + 35)), 0);
  Bytes changed = code;
  std::fill(changed.begin() + 35, changed.end(), 0xFF);
  EXPECT_EQ(walk_exe(walk_tremor2, changed), 0);
  // A head whose fourth instruction would end at byte 36.
  Bytes head = concat({repeat(0x06, 24), {0xB8, 1, 2, 0xB9, 1, 2, 0xBA, 1, 2, 0xBB, 1, 2}});
  EXPECT_EQ(walk_exe(walk_tremor2, concat({head, shape("tremor2")})), -2);
}

TEST(WalkSatanBug, CliIsAnInstructionNotFiller) {
  const Bytes code = shape("satanbug");  // MOV CX (3 bytes), then 14 filler bytes
  struct Case {
    size_t at;
    size_t count;
    int16_t result;
  } cases[] = {
      {3, 1, -2},  // before position 6: its table entry is 0
      {6, 1, 0},
      {10, 3, 0},   // three instructions in a row
      {10, 4, -2},  // four
  };
  for (const Case& c : cases)
    EXPECT_EQ(walk_exe(walk_satanbug, insert_at(code, c.at, repeat(0xFA, c.count))), c.result)
        << c.at << " " << c.count;
}

TEST(WalkSatanBug, EndsOnlyAtAShortForwardJump) {
  Bytes code = shape("satanbug");
  auto jump = std::find(code.begin() + 150, code.end(), 0xEB);
  ASSERT_NE(jump, code.end());
  jump[1] = 0xFF;  // backward
  EXPECT_EQ(walk_exe(walk_satanbug, code), -2);
  // A jump opcode as the last byte given has no displacement to read.
  Bytes cut(code.begin(), jump + 1);
  EXPECT_EQ(walk_exe(walk_satanbug, cut), -2);
}

}  // namespace
}  // namespace scan
