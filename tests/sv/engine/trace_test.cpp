// Entry tracer: control transfers and the return analysis, over entry code
// assembled from readable sources.

#include <gtest/gtest.h>

#include "sv/engine/window.h"
#include "tests/sv/engine/window_support.h"

namespace sv {
namespace {

using test::Bytes;

struct Trace {
  int result;
  int32_t target;
  int info;
};

Trace runTrace(const Bytes& code, int maxInstructions = 26, bool exe = false) {
  ScanJob job;
  if (exe) job.runFlags |= kRunExeFormat;
  Trace t{};
  t.result = traceEntry(job, code.data(), maxInstructions, static_cast<int>(code.size()), &t.target,
                        &t.info);
  return t;
}

struct TraceCase {
  const char* source;
  int result;
  int32_t target;
  int info;
};

void check(const TraceCase& c, int maxInstructions = 26) {
  const Trace t = runTrace(test::assemble(c.source), maxInstructions);
  EXPECT_EQ(t.result, c.result) << c.source;
  EXPECT_EQ(t.target, c.target) << c.source;
  EXPECT_EQ(t.info, c.info) << c.source;
}

TEST(Trace, ControlTransfers) {
  VELTRA_NEED_ORACLE(test::nasm());
  const TraceCase cases[] = {
      {"nop\nnop\njmp near 0x200", 0, 0x200, 2},
      {"db 0xE9\ndw 0x9000  ; backward jump, taken unsigned", 0, 0x9003, 0},
      {"nop\njmp short $-10", 0, -9, 1},
      {"db 0xE8\ndw 0xFFFF  ; call, modulo 65535", 0, 3, 0},
      {"nop\ncall 0x40", 0, 0x40, 1},
      {"retf 2", -1, -3, 0},
      {"nop\njmp 0x07C0:0x0010  ; boot-sector style far jump", 0, 1 + 0x10, 1},
      {"jmp 0x1234:0x0010", -1, -7, 0},
      {"jmp far [0x106]\nnop\nnop\ndw 0x0020, 0x0030", 0, 0x30 * 16 + 0x20 - 0x100, 0},
      {"jmp far [0x105]\nnop\ndw 0x0020  ; the segment word lies outside", -1, -10, 0},
      {"jmp far [0x00FE]  ; before the code", -1, -10, 0},
      {"jmp [0x104]\ndw 0x0180", 0, 0x80, 0},
      {"jmp [0x9000]", -1, -10, 0},
      {"call [0x104]\ndw 0x0180  ; other indirect transfers give 0", 0, 0, 0},
      {"nop\nloop $", 0, 0, 1},
      {"jz $+0x20", 0, 0, 0},
      {"nop\nint 0x20\njmp near 0x200", 0, 0, 1},
      {"nop\nnop\ndb 0xD6", 0, 0, 2},
  };
  for (const TraceCase& c : cases) check(c);
  // Running out of instructions: target 0.
  check({"times 30 nop", 0, 0, 26});
}

TEST(Trace, ReturnAnalysis) {
  VELTRA_NEED_ORACLE(test::nasm());
  const TraceCase cases[] = {
      {"mov ax,0x100\npush ax\nret", 0, 0, 0x400},
      {"push cs\nmov ax,0x1234\npush ax\nretf", 0, 0x1134, 0x400},
      {"push 0x0245\nret", 0, 0x145, 0x400},
      {"push byte -2\nret", 0, 0xFFFE - 0x100, 0x400},
      {"push word [0x106]\nret\nnop\ndw 0x0345", 0, 0x245, 0x400},
      {"push word 0x0300\npush word 0x0200\npop es\nret  ; a pop takes one value", 0, 0x200, 0x400},
      {"push word 0x0300\npush word 0x0200\niret", 0, 0x3000 + 0x200 - 0x100, 0x400},
      // A later MOV wins over an earlier one.
      {"mov ax,5\nmov ax,0x200\npush ax\nret", 0, 0x100, 0x400},
      {"mov ax,0x200\npush ax\npush ax\nretf  ; both pushes carry AX", 0, 0x2000 + 0x200 - 0x100,
       0x400},
      {"mov ax,0x1111\nxor ax,0x0111\npush ax\nret", 0, 0x1000 - 0x100, 0x400},
      {"mov ax,0x1200\nadd al,0x34\npush ax\nret", 0, 0x1134, 0x400},
      {"mov ax,0x12FF\nadd al,1  ; no carry into AH\npush ax\nret", 0, 0x1100, 0x400},
      {"mov ax,0x1200\nadd ah,0x01\npush ax\nret", 0, 0x1200, 0x400},
      {"mov bx,0x0210\nadd bx,0x10\npush bx\nret", 0, 0x120, 0x400},
      {"mov ax,0x200\nmov bx,0x30\nadd ax,bx\npush ax\nret", 0, 0x130, 0x400},
      {"mov ax,0x300\nadd ax,[0x109]\npush ax\nret\ndw 0x0040", 0, 0x240, 0x400},
      {"mov ax,0x1FF\ndb 0xFF, 0xC0  ; inc ax, the r/m form\npush ax\nret", 0, 0x100, 0x400},
      {"mov ax,0x1FF\ninc ax  ; the one-byte form adds nothing\npush ax\nret", 0, 0xFF, 0x400},
      {"mov bp,0x300\nlea ax,[word bp+0x20]\npush ax\nret", 0, 0x220, 0x400},
      {"mov si,0x300\nlea ax,[word si+0x20]  ; only BP is tracked\npush ax\nret", 0, -0xE0, 0x400},
      {"mov ax,0\nlea ax,[0x345]\npush ax\nret", 0, 0x245, 0x400},
      {"mov ax,0x1234\nxor ax,ax\npush ax\nret", 0, -0x100, 0x400},
      {"push cs\npop ds\nmov ax,0x200\npush ax\nret", 0, 0x100, 0x400},
      // A move passed along a chain leaves the stack slot unresolved.
      {"mov bx,0x200\nmov ax,bx\npush ax\nret", -1, -4, 3 + 0x100},
      // No value on the stack: failure, or target 0 when an INT was seen.
      {"ret", -1, -4, 0x100},
      {"nop\nretf", -1, -4, 1 + 0x100},
      {"push ax\nret  ; AX unknown", -1, -4, 1 + 0x100},
      {"int 0x21\nret", 0, 0, 1 + 0x100},
      {"push 0x200\nretf  ; a far return needs two values", -1, -4, 1 + 0x100},
      // A memory operand outside the code fails the replay, INT or not.
      {"int 0x21\npush word [0x9000]\nret", -1, -4, 2 + 0x100},
      {"mov ax,1\nadd ax,[0x0010]\npush ax\nret", -1, -4, 3 + 0x100},
  };
  for (const TraceCase& c : cases) check(c);
}

TEST(Trace, ExeTargetsAreFileOffsets) {
  VELTRA_NEED_ORACLE(test::nasm());
  const Trace t = runTrace(test::assemble("push cs\nmov ax,0x1234\npush ax\nretf"), 26, true);
  EXPECT_EQ(t.target, 0x1234);
  EXPECT_EQ(t.info, 0x400);
}

TEST(Trace, ValueRecordTableBounds) {
  VELTRA_NEED_ORACLE(test::nasm());
  // 24 additions: 49 value records, resolved through the placeholders.
  check({"times 24 add ax,1\npush ax\nret", 0, 24 - 0x100, 0x400}, 60);
  // 25 additions need 51 records: the full table fails the analysis.
  check({"times 25 add ax,1\npush ax\nret", -1, -4, 26 + 0x100}, 60);
  // At most 50 instructions are recorded; the earliest ones are kept.
  check({"push 0x0300\ntimes 60 nop\nret", 0, 0x200, 0x400}, 70);
}

TEST(Trace, ReadsNothingPastTheAvailableBytes) {
  // A jump whose displacement lies past the available bytes reads zeros.
  const Bytes code{0x90, 0xE9, 0x34, 0x12};
  ScanJob job;
  int32_t target = 0;
  int info = 0;
  EXPECT_EQ(traceEntry(job, code.data(), 26, 2, &target, &info), 0);
  EXPECT_EQ(target, 1 + 3);  // E9 00 00
}

}  // namespace
}  // namespace sv
