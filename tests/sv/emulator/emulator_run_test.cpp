// The emulator's run loop, memory map, stop codes and loop heuristics,
// through small programs.
#include <gtest/gtest.h>

#include <string>

#include "sv/emulator/cpu.h"
#include "tests/sv/emulator/emulator_support.h"

namespace sv::test {
namespace {

using emu::kAX;
using emu::kBX;
using emu::kCS;
using emu::kCX;
using emu::kDI;
using emu::kSI;
using emu::kSP;

constexpr const char* kXorDecryptor = R"(
        mov si, body
        mov cx, body_end - body
again:  xor byte [si+0], 0x5A
        inc si
        loop again
body:   db 0x90 ^ 0x5A, 0xB8 ^ 0x5A, 0x34 ^ 0x5A, 0x12 ^ 0x5A   ; nop / mov ax,1234h
        db 0xCD ^ 0x5A, 0x21 ^ 0x5A                            ; int 21h
body_end:
)";

TEST(EmulatorRun, ImagesShorterThanSixteenBytesAreNotRun) {
  Bytes image(15, 0x90);
  uint8_t work[kEmulatorWorkArea] = {};
  EmulationRequest request;
  request.image = image.data();
  request.imageLength = image.size();
  request.workArea = work;
  EXPECT_EQ(emulate(request), -5);
  EXPECT_EQ(finalState(work).executed, 0u);  // nothing ran, nothing copied out
  EXPECT_EQ(Bytes(15, 0x90), image);
}

// The decryption loop changes the body in place; the decrypted INT 21h then
// stops the run with -3, and the decrypted bytes stay in the image.
TEST(EmulatorRun, XorLoopDecryptsInPlaceAndInt21Stops) {
  const Bytes plain = assemble("nop\nmov ax, 0x1234\nint 0x21");
  Emulation run = runProgram(kXorDecryptor);
  EXPECT_EQ(run.stop, -3);
  const Bytes body(run.image.begin() + 12, run.image.begin() + 12 + plain.size());
  EXPECT_EQ(body, plain);
  EXPECT_EQ(run.reg(kAX), 0x1234);
  EXPECT_EQ(run.reg(kCX), 0);
  EXPECT_EQ(run.state.ip, 0x100 + 12 + 4);  // at the INT 21h
}

// MOV CX,FFFF / LOOP $: 17 idle iterations are allowed; the 19th arrival at
// the head leaves the loop at the instruction after it.
TEST(EmulatorRun, DelayLoopIsLeftAtTheNineteenthArrival) {
  Emulation run = runProgram("mov cx, 0xFFFF\nloop $\nmov ax, 7\nint 0x21");
  EXPECT_EQ(run.stop, -3);
  EXPECT_EQ(run.reg(kAX), 7);
  EXPECT_EQ(run.reg(kCX), 0xFFFF - 19);
}

TEST(EmulatorRun, JumpToItselfContinuesAfterItself) {
  Emulation run = runProgram("jmp short $\nmov ax, 9\nint 0x21");
  EXPECT_EQ(run.stop, -3);
  EXPECT_EQ(run.reg(kAX), 9);
  EXPECT_EQ(run.state.executed, 19u + 1u);  // 19 jumps, then MOV (INT not counted)
}

// A loop that keeps writing the image ends at the loop limit; one that
// only compares memory (class 1) counts as writing too.
TEST(EmulatorRun, WritingLoopsEndAtTheLoopLimit) {
  for (const char* body : {"inc byte [data]", "cmp byte [data], 1"}) {
    Emulation run = runProgram(std::string("mov cx, 500\nagain: ") + body +
                               "\nloop again\nint 0x21\ndata: db 0");
    EXPECT_EQ(run.stop, -12) << body;
    EXPECT_EQ(run.reg(kCX), 500 - 101) << body;  // the first arrival sets the head
  }
}

TEST(EmulatorRun, BudgetAndSameByteRun) {
  // 300 NOPs: the 257th consecutive instruction starting with 90 stops.
  Emulation nops = runProgram("times 300 nop\nint 0x21");
  EXPECT_EQ(nops.stop, -10);
  // The checks at the start compare the entry byte with itself: one more.
  EXPECT_EQ(nops.state.executed, 256u);
  Emulation budget = emulateImage(program("times 30 inc ax\nint 0x21"), 0, 0x100, 10);
  EXPECT_EQ(budget.stop, -9);
  EXPECT_EQ(budget.reg(kAX), 11);
}

// Nine prefixes are allowed; a tenth, or prefixes and an instruction longer
// than the prefetch buffer, stop with -14 before anything is written.
TEST(EmulatorRun, PrefixesAndTheTenByteLimit) {
  Emulation nine = runProgram("times 9 db 0x2E\ninc ax\nint 0x21");
  EXPECT_EQ(nine.stop, -3);
  EXPECT_EQ(nine.reg(kAX), 1);
  EXPECT_EQ(runProgram("times 10 db 0x3E\ninc ax").stop, -14);
  Emulation tooLong = runProgram("times 6 db 0x2E\nmov word [data], 0x1234\nint 0x21\ndata: dw 0");
  EXPECT_EQ(tooLong.stop, -14);
  EXPECT_EQ(tooLong.image, program("times 6 db 0x2E\nmov word [data], 0x1234\nint 0x21\ndata: dw 0"));
}

TEST(EmulatorRun, StackLimits) {
  // SP at the bottom of the 8192-byte stack region: a push overflows.
  EXPECT_EQ(runProgram("mov sp, 0xFFFE - 8192\npush ax").stop, -7);
  // SP below the region: stopped at the synchronisation after the MOV,
  // with IP past it.
  Emulation moved = runProgram("mov sp, 0x1234\nnop");
  EXPECT_EQ(moved.stop, -18);
  EXPECT_EQ(moved.state.ip, 0x103);
  // Inside the region the stack block follows SP.
  Emulation inside = runProgram("mov sp, 0xF000\npush word 0x4321\npop bx\nmov ax, sp\nint 0x21");
  EXPECT_EQ(inside.stop, -3);
  EXPECT_EQ(inside.reg(emu::kBX), 0x4321);
  EXPECT_EQ(inside.reg(kAX), 0xF000);
  // A pop from the empty stack underflows.
  EXPECT_EQ(runProgram("pop ax").stop, -7);
}

// Outside the image and the stack: an ordinary MOV is discarded (and reads
// come back from the scratch area), a MOVSB stops with -11.
TEST(EmulatorRun, WritesOutsideTheImage) {
  const char* source = R"(
        mov ax, 0x9000
        mov es, ax
        mov byte [es:0x10], 0x77
        mov al, [es:0x30]
        mov si, 0x100
        xor di, di
        movsb
)";
  Emulation run = runProgram(source);
  EXPECT_EQ(run.stop, -11);
  EXPECT_EQ(run.reg(kAX) & 0xFF, 0x77);  // the scratch area held the discarded byte
  EXPECT_EQ(run.image, program(source));
  EXPECT_EQ(runProgram("mov bx, 0x8000\njmp [bx]").stop, -11);  // unmapped indirect jump
}

TEST(EmulatorRun, CodeLeavingTheImageStops) {
  EXPECT_EQ(runProgram("jmp 0x100 + 0x1000").stop, -11);
  Emulation run = runProgram("nop", 16);  // runs into the F4 padding
  EXPECT_EQ(run.stop, -3);
}

TEST(EmulatorRun, UnsupportedInstructionsStop) {
  for (const char* source : {"int 0x21", "hlt", "call 0x1234:0x5678", "enter 4, 0",
                             "imul ax, bx, 3", "db 0x0F, 0x00", "db 0xFE, 0xD0",
                             "db 0xFF, 0xF8", "db 0x8E, 0xC8", "db 0x8F, 0xC0", "db 0xC4, 0xC0",
                             "fld st0", "into", "iret", "out 0x60, al"}) {
    Emulation run = runProgram(std::string("inc dx\n") + source);
    EXPECT_EQ(run.stop, -3) << source;
    EXPECT_EQ(run.reg(emu::kDX), 1) << source;
  }
}

// EB FF jumps into its own operand byte: FF C0 is INC AX.
TEST(EmulatorRun, JumpIntoOwnOperand) {
  Emulation run = runProgram("db 0xEB, 0xFF, 0xC0\nint 0x21");
  EXPECT_EQ(run.stop, -3);
  EXPECT_EQ(run.reg(kAX), 1);
}

// Bytes already in the prefetch buffer run as fetched, even when the
// instruction before them changed the image.
TEST(EmulatorRun, PrefetchedBytesRunAsFetched) {
  Emulation run = runProgram("mov byte [next], 0x40\nnext: nop\nint 0x21");  // 40: INC AX
  EXPECT_EQ(run.stop, -3);
  EXPECT_EQ(run.reg(kAX), 0);
  EXPECT_EQ(run.image[5], 0x40);
}

// Mode 1 records the opcode (after prefixes) of each executed instruction
// while the count lasts; other modes leave buffer and count alone.
TEST(EmulatorRun, OpcodeTrace) {
  struct Case {
    int mode;
    uint16_t room;
    Bytes recorded;
    uint16_t countAfter;
  };
  const Case cases[] = {
      {1, 8, {0xB8, 0xA1, 0x40}, 3},  // MOV AX / (ES:) MOV AX,[..] / INC AX; INT 21h stops
      {1, 2, {0xB8, 0xA1}, 2},
      {1, 0, {}, 0},
      {0, 8, {}, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode * 100 + k.room);
    Bytes image = program("mov ax, 1\nes mov ax, [0x100]\ninc ax\nint 0x21");
    uint8_t work[kEmulatorWorkArea] = {};
    uint8_t trace[8] = {};
    uint16_t count = k.room;
    EmulationRequest request;
    request.image = image.data();
    request.imageLength = image.size();
    request.initialIp = 0x100;
    request.workArea = work;
    request.mode = k.mode;
    request.traceBuffer = trace;
    request.traceCount = &count;
    EXPECT_EQ(emulate(request), -3);
    EXPECT_EQ(count, k.countAfter);
    EXPECT_EQ(Bytes(trace, trace + k.recorded.size()), k.recorded);
    EXPECT_EQ(trace[k.recorded.size()], 0);
  }
}

// Only bytes already fetched keep their old values: a byte written beyond
// the buffer runs as written, also once the buffer holds kept bytes, and a
// block store into the buffer is not seen either.  40 is INC AX, 43 INC BX.
TEST(EmulatorRun, PrefetchBufferAcrossWrites) {
  struct Case {
    const char* name;
    std::string source;
    uint16_t ax;
    uint16_t bx;
  };
  // `mov ax, 0x0101` runs, is rewritten from far off and runs again.
  const auto rewritten = [](const std::string& patch) {
    return "mov cx, 2\ntop: jmp short work\npatch: " + patch +
           "\ndec cx\njnz top\nint 0x21\ntimes 16 nop\nwork: mov ax, 0x0101\njmp short patch";
  };
  const Case cases[] = {
      {"written past the buffer", "mov byte [later], 0x43\ntimes 12 nop\nlater: nop\nint 0x21", 0, 1},
      {"kept bytes, then a later write",
       "mov byte [next], 0x40\nnext: nop\nmov byte [later], 0x43\ntimes 12 nop\nlater: nop\nint 0x21",
       0, 1},
      {"block store into the buffer",
       "mov di, next\nmov al, 0x40\nmov cx, 1\nrep stosb\nnext: nop\nint 0x21", 0x40, 0},
      {"at the image's end", "times 248 db 0x46, 0x4E\nmov byte [next], 0x40\nnext: nop\nint 0x21", 0, 0},
      {"an executed opcode rewritten", rewritten("mov byte [work], 0xBB"), 0x0101, 0x0101},
      {"an executed immediate rewritten", rewritten("mov byte [work+2], 0x22"), 0x2201, 0},
      {"an executed instruction stored over",
       rewritten("mov di, work\nmov al, 0xBB\npush cx\nmov cx, 1\nrep stosb\npop cx"), 0x01BB, 0x0101},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Emulation run = runProgram(k.source, 512);
    EXPECT_EQ(run.stop, -3);
    EXPECT_EQ(run.reg(kAX), k.ax);
    EXPECT_EQ(run.reg(kBX), k.bx);
  }
}

// Code that keeps loop tracking from settling (two heads in turn) and
// compares 16 KB per instruction is bounded by the element budget.
TEST(EmulatorRun, RepeatedStringWorkIsBounded) {
  const char* source = R"(
head1:  mov cx, 0xFFFF
        mov si, 0x100
        mov di, 0x100
        repe cmpsb
        jmp short tail
head2:  mov cx, 0xFFFF
        mov si, 0x100
        mov di, 0x100
        repe cmpsb
        jmp short head1
tail:   jmp short head2
)";
  Emulation run = emulateImage(program(source, 16000));
  EXPECT_EQ(run.stop, -9);
  EXPECT_LE(run.state.elements, emu::kElementBudget);
  EXPECT_GT(run.state.elements, emu::kElementBudget - 16000);
  EXPECT_LT(run.state.executed, 1000u);
}

TEST(EmulatorRun, EntryAndInstructionPointer) {
  // Entry at image offset 0x20 with IP 0x120: the image starts at CS:0100.
  Bytes image = program("times 0x20 db 0xF4\nmov ax, [0x100]\nint 0x21");
  image[0] = 0x34;
  image[1] = 0x12;
  Emulation run = emulateImage(image, 0x20, 0x120);
  EXPECT_EQ(run.stop, -3);
  EXPECT_EQ(run.reg(kAX), 0x1234);
  EXPECT_EQ(run.reg(kCS), 0x4000);
  EXPECT_EQ(run.reg(kSP), 0xFFFE);
}

TEST(EmulatorRun, FarReturnThroughPushedCsAndOffset) {
  Emulation run = runProgram("push cs\npush 0x0123\nretf\ntimes 0x23-($-$$) db 0xF4\n"
                             "mov ax, 0xBEEF\nint 0x21");
  EXPECT_EQ(run.stop, -3);
  EXPECT_EQ(run.reg(kAX), 0xBEEF);
  EXPECT_EQ(run.state.ip, 0x126);
  EXPECT_EQ(run.reg(kSP), 0xFFFE);
}

TEST(EmulatorRun, StringInstructions) {
  // REP MOVSB with CX = 5.
  Emulation movs = runProgram(R"(
        mov si, src
        mov di, dst
        mov cx, 5
        rep movsb
        int 0x21
src:    db 1, 2, 3, 4, 5, 6
dst:    db 0, 0, 0, 0, 0, 0
)");
  EXPECT_EQ(movs.stop, -3);
  EXPECT_EQ(movs.reg(kCX), 0);
  const size_t dst = 19;
  EXPECT_EQ(Bytes(movs.image.begin() + dst, movs.image.begin() + dst + 6), (Bytes{1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(movs.reg(kSI), 0x100 + 13 + 5);
  EXPECT_EQ(movs.reg(kDI), 0x100 + 19 + 5);
  // REPE CMPSB stops at the first difference with CX holding the rest.
  Emulation cmps = runProgram(R"(
        mov si, a
        mov di, b
        mov cx, 6
        repe cmpsb
        int 0x21
a:      db 1, 2, 3, 4, 5, 6
b:      db 1, 2, 9, 4, 5, 6
)");
  EXPECT_EQ(cmps.reg(kCX), 3);
  EXPECT_EQ(cmps.state.flags & emu::kZF, 0);
  // REP STOSW backwards, REP LODSB takes the last element, SCASB finds a byte.
  Emulation mixed = runProgram(R"(
        std
        mov di, buf + 4
        mov ax, 0xA55A
        mov cx, 3
        rep stosw
        cld
        mov si, buf
        mov cx, 3
        rep lodsb
        mov di, buf
        mov al, 0xA5
        mov cx, 6
        repne scasb
        int 0x21
buf:    times 8 db 0
)");
  const size_t buf = 33;
  EXPECT_EQ(Bytes(mixed.image.begin() + buf, mixed.image.begin() + buf + 8),
            (Bytes{0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0, 0}));
  EXPECT_EQ(mixed.reg(kCX), 4);  // found at the second byte
  EXPECT_EQ(mixed.reg(kSI), 0x100 + buf + 3);
}

TEST(EmulatorRun, BlockStoresMustLieInTheImage) {
  EXPECT_EQ(runProgram("mov di, 0x100 + 500\nmov cx, 100\nrep stosb").stop, -11);
  Emulation empty = runProgram("mov di, 0x9000\nxor cx, cx\nrep stosb\nint 0x21");
  EXPECT_EQ(empty.stop, -3);  // CX = 0: nothing to do
}

}  // namespace
}  // namespace sv::test
