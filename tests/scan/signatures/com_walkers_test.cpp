// The COM-side walkers: emulation from the first byte, their rules at the
// edges, and the one continuation from the work area (the head copy) into
// the image of the whole file.
#include <gtest/gtest.h>

#include "scan/signatures/walkers.h"
#include "tests/scan/signatures/walker_support.h"

namespace scan {
namespace {

using testing::Bytes;
using testing::ComFile;
using testing::concat;
using testing::insert_at;
using testing::repeat;
using testing::shape;
using testing::walk_com;

// NOP and CLC alternating: accepted by both walkers, never a repeat.
Bytes filler(size_t size) {
  Bytes bytes;
  while (bytes.size() < size) bytes.push_back(bytes.size() % 2 == 0 ? 0x90 : 0xF8);
  return bytes;
}

// At offset `at` of a COM file: MOV SI to the word at `word`, MOV AX,
// 1234h, then `decrypt` (XOR [SI], AX unless stated), then CLI (rejected).
// The word at `word` XORed with 1234h is `plain`.
Bytes decryptor_at(size_t at, size_t word, uint16_t plain = 0x00E2, Bytes decrypt = {0x31, 0x04},
                   size_t size = 400) {
  const auto si = static_cast<uint16_t>(0x100 + word);
  Bytes code = concat({{0xBE, static_cast<uint8_t>(si), static_cast<uint8_t>(si >> 8)},
                       {0xB8, 0x34, 0x12},
                       decrypt,
                       {0x31, 0x04, 0xFA}});
  Bytes file = filler(std::max(size, word + 2));
  std::copy(code.begin(), code.end(), file.begin() + static_cast<ptrdiff_t>(at));
  const auto encrypted = static_cast<uint16_t>(plain ^ 0x1234);
  file[word] = static_cast<uint8_t>(encrypted);
  file[word + 1] = static_cast<uint8_t>(encrypted >> 8);
  return file;
}

TEST(ComWalkers, EachRecognisesItsOwnShapeAloneAndNotItsNearMiss) {
  const char* shapes[] = {"uruguvau", "commanderbomber"};
  for (const ComWalker& walker : kComWalkers) {
    for (int other = 0; other < 2; ++other)
      EXPECT_EQ(com_walk_recognised(walk_com(walker.walk, shape(shapes[other]))),
                other == walker.index)
          << walker.name << " over " << shapes[other];
    EXPECT_EQ(walk_com(walker.walk, shape(std::string(shapes[walker.index]) + "_miss")),
              kWalkNotRecognised)
        << walker.name;
  }
  EXPECT_EQ(walk_com(walk_commanderbomber, shape("commanderbomber")), kWalkRecognisedByEvidence);
}

TEST(ComWalkers, ShortWorkAreas) {
  EXPECT_EQ(walk_com(walk_uruguvau, filler(349)), kWalkTooShort);
  EXPECT_EQ(walk_com(walk_uruguvau, filler(350)), kWalkNotRecognised);
  EXPECT_EQ(walk_com(walk_commanderbomber, filler(31)), kWalkTooShort);
  EXPECT_EQ(walk_com(walk_commanderbomber, filler(32)), kWalkNotRecognised);
}

TEST(WalkUruguvau, OnlyAddOrAndSubXorOfAxWrite) {
  // After the instruction tried comes XOR [SI], AX, which decrypts the
  // LOOP: accepted without effect, the walk would still be recognised.
  struct Case {
    const char* what;
    Bytes decrypt;
    int16_t result;
  } cases[] = {
      {"XOR [SI], AX (decrypts at once)", {0x31, 0x04}, 0},
      {"ADC [SI], AX", {0x11, 0x04}, -2},
      {"SBB [SI], AX", {0x19, 0x04}, -2},
      {"CMP [SI], AX", {0x39, 0x04}, -2},
      {"TEST [SI], AX", {0x85, 0x04}, -2},
      {"XOR [SI], CX", {0x31, 0x0C}, -2},
      {"XOR [BX+SI], AX", {0x31, 0x00}, -2},
      {"XOR AX, CX (register form: no write)", {0x31, 0xC8}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(walk_com(walk_uruguvau, decryptor_at(0, 0x20, 0x00E2, c.decrypt)), c.result)
        << c.what;
}

TEST(WalkUruguvau, LoopOpcodeAtEitherByteOfTheWordRecognisesAtOnce) {
  // The decryptor ends with CLI, which is rejected: recognition comes at the write.
  EXPECT_EQ(walk_com(walk_uruguvau, decryptor_at(0, 0x20, 0x00E2)), 0);
  EXPECT_EQ(walk_com(walk_uruguvau, decryptor_at(0, 0x20, 0xE200)), 0);
  EXPECT_EQ(walk_com(walk_uruguvau, decryptor_at(0, 0x20, 0x00E3)), -2);
  // The word may lie 350 bytes past the ModR/M byte (here at 7), not 351.
  EXPECT_EQ(walk_com(walk_uruguvau, decryptor_at(0, 7 + 350)), 0);
  EXPECT_EQ(walk_com(walk_uruguvau, decryptor_at(0, 7 + 351)), -2);
}

TEST(WalkUruguvau, SecondNearJumpEndsTheWalk) {
  const Bytes jmp_next = {0xE9, 0x00, 0x00};
  // The decryptor after `head`; its pointer follows the word it moved.
  auto program = [](const Bytes& head) {
    Bytes file = insert_at(decryptor_at(0, 0x40), 0, head);
    const auto si = static_cast<uint16_t>(0x100 + 0x40 + head.size());
    file[head.size() + 1] = static_cast<uint8_t>(si);
    file[head.size() + 2] = static_cast<uint8_t>(si >> 8);
    return file;
  };
  const Bytes jmp_bx_next = {0xBB, 0x05, 0x01, 0xFF, 0xE3};  // MOV BX, 105h; JMP BX
  EXPECT_EQ(walk_com(walk_uruguvau, program(jmp_next)), 0);
  EXPECT_EQ(walk_com(walk_uruguvau, program(jmp_bx_next)), 0);
  EXPECT_EQ(walk_com(walk_uruguvau, program(concat({jmp_next, jmp_next}))), -2);
  const Bytes jmp_bx_after = {0xBB, 0x08, 0x01, 0xE9, 0x00, 0x00, 0xFF, 0xE3};
  EXPECT_EQ(walk_com(walk_uruguvau, program(jmp_bx_after)), -2);
}

TEST(WalkUruguvau, ContinuesOnceInTheWholeFileImage) {
  // Filler to the end of a 400-byte head, the decryptor after it.
  const Bytes file = decryptor_at(400, 0x1A0, 0x00E2, {0x31, 0x04}, 500);
  EXPECT_EQ(walk_com(walk_uruguvau, file, 400), 0);
  EXPECT_EQ(walk_com(walk_uruguvau, Bytes(file.begin(), file.begin() + 400)), -2);
  // Far past the head through a near jump; an instruction across its end.
  EXPECT_EQ(walk_com(walk_uruguvau, shape("uruguvau_far")), 0);
  EXPECT_EQ(walk_com(walk_uruguvau, shape("uruguvau_straddle")), 0);
  // The decryption write lands past the head: done again in the image.
  EXPECT_EQ(walk_com(walk_uruguvau, decryptor_at(1900, 2100, 0x00E2, {0x90, 0x90}, 2200)), 0);
  // An instruction cut by the end of the file.
  EXPECT_EQ(walk_com(walk_uruguvau, concat({filler(400), {0xB8, 0x34}})), -2);
}

TEST(WalkUruguvau, ImageThatCannotBeReadIsNoMemory) {
  const Bytes file = shape("uruguvau_far");
  ComFile unreadable(file, 2048, file.size() - 1);
  EXPECT_EQ(unreadable.walk(walk_uruguvau), kWalkNoMemory);
  EXPECT_EQ(unreadable.walk(walk_commanderbomber), kWalkNoMemory);
}

TEST(WholeFileImage, LaterCallsRestoreTheFilesContents) {
  ComFile com(shape("uruguvau_far"));
  EXPECT_EQ(com.walk(walk_uruguvau), 0);
  ASSERT_TRUE(com.context.image);
  // The walk decrypted its LOOP in the image.
  EXPECT_FALSE(std::equal(com.file.begin(), com.file.end(), com.context.image.get()));
  uint8_t* image = whole_file_image(com.context);
  ASSERT_EQ(image, com.context.image.get());
  EXPECT_TRUE(std::equal(com.file.begin(), com.file.end(), image));
  // Walks after the first get the restored image: decrypting again works.
  EXPECT_EQ(com.walk(walk_commanderbomber), kWalkNotRecognised);
  EXPECT_EQ(com.walk(walk_uruguvau), 0);
  EXPECT_EQ(com.walk(walk_uruguvau), 0);
}

// The CommanderBomber shape with `bytes` inserted at its start (its
// transfers are relative, so they still land where they did).
Bytes bomber_with(const Bytes& bytes) {
  return insert_at(shape("commanderbomber"), 0, bytes);
}

TEST(WalkCommanderBomber, BackwardConditionalJumpEndsTheWalkAndTheEvidenceDecides) {
  Bytes code = shape("commanderbomber");
  const Bytes jnz_start = {0x75, 0xD5};
  auto jnz = std::search(code.begin(), code.end(), jnz_start.begin(), jnz_start.end());
  ASSERT_NE(jnz, code.end());
  EXPECT_EQ(walk_com(walk_commanderbomber, code), -1);
  jnz[1] = 0x00;  // forward: taken, on into the NOPs, whose eighth repeat ends the walk
  EXPECT_EQ(walk_com(walk_commanderbomber, code), -2);
}

TEST(WalkCommanderBomber, NoScoresForOperandsAfterADosCall) {
  EXPECT_EQ(walk_com(walk_commanderbomber, bomber_with({0xF8, 0xF9})), -1);  // CLC, STC
  EXPECT_EQ(walk_com(walk_commanderbomber, bomber_with({0xCD, 0x21})), -2);  // INT 21h
  EXPECT_EQ(walk_com(walk_commanderbomber, bomber_with({0xCD, 0x20})), -2);  // INT 20h stops
}

TEST(WalkCommanderBomber, FixedSequenceRecognisesAtOnce) {
  const Bytes sequence = {0xE4, 0xFB, 0xE8, 0x74, 0x00, 0x43, 0x4F, 0x4D};
  struct Case {
    Bytes before;
    uint8_t opcode;
    int16_t result;
  } cases[] = {
      {{}, 0x03, 0},
      {{0xFC, 0x1E, 0x07}, 0x2B, 0},  // after CLD, PUSH DS, POP ES
      {{}, 0x01, -2},                 // not of the 03 family
  };
  for (const Case& c : cases) {
    Bytes file = concat({c.before, {c.opcode}, sequence, {0xFA}});
    file.resize(64, 0xF4);  // HLT: stops the walk
    EXPECT_EQ(walk_com(walk_commanderbomber, file), c.result) << int{c.opcode};
  }
}

TEST(WalkCommanderBomber, FirstPassKeepsTenBytesOfMargin) {
  // The fixed sequence in the last ten bytes of a file that the work area
  // holds whole: never reached.
  Bytes file = filler(40);
  const Bytes tail = {0x03, 0xE4, 0xFB, 0xE8, 0x74, 0x00, 0x43, 0x4F, 0x4D};
  std::copy(tail.begin(), tail.end(), file.begin() + 30);
  EXPECT_EQ(walk_com(walk_commanderbomber, file), -2);
  std::copy(tail.begin(), tail.end(), file.begin() + 28);
  EXPECT_EQ(walk_com(walk_commanderbomber, file), 0);
}

}  // namespace
}  // namespace scan
