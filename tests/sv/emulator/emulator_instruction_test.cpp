// Instruction results and flags the hardware vectors do not reach, and the
// edge cases of the instruction set.
#include <gtest/gtest.h>

#include "sv/emulator/cpu.h"
#include "tests/sv/emulator/emulator_support.h"

namespace sv::test {
namespace {

struct Case {
  const char* source;  // ends before the INT 21h that stops the run
  int stop;
  uint16_t ax;
  uint16_t dx;
};

TEST(EmulatorInstructions, Results) {
  const Case cases[] = {
      {"in al, 0x60\nin al, 0x60", -3, 2, 0},
      {"mov ax, 0xFF\nin ax, dx", -3, 0x100, 0},
      {"mov ax, 100\nmov bl, -5\nidiv bl", -3, 0x00EC, 0},  // AL = -20, AH = 0
      {"mov ax, 7\nxor bl, bl\ndiv bl", 248, 7, 0},
      {"mov dx, 0x8000\nxor ax, ax\nmov bx, -1\nidiv bx", 248, 0, 0x8000},
      {"mov ax, 0x8001\nmov dx, 0xFFFF\nmov bx, -1\nidiv bx", -3, 0x7FFF, 0},
      {"mov ax, 0xFF80\nmov bl, -1\nidiv bl", 248, 0xFF80, 0},
      {"mov ax, 0x1000\nmov dx, 0x10\nmov bx, 0x10\ndiv bx", 248, 0x1000, 0x10},
      {"mov ax, 0x1234\nmov dx, 0\nmov bx, 0x10\ndiv bx", -3, 0x0123, 4},
      {"mov al, 0x5\ndb 0xD4, 0", -8, 5, 0},
      {"mov ax, 0x0307\naad", -3, 37, 0},
      {"mov al, 37\naam", -3, 0x0307, 0},
      {"mov al, 0x99\nadd al, 1\ndaa", -3, 0x00, 0},
      {"mov ax, -3\nmov bx, 5\nimul bx", -3, 0xFFF1, 0xFFFF},
      {"mov al, 0x80\ncbw\ncwd", -3, 0xFF80, 0xFFFF},
      {"mov ax, 0x8001\nmov cl, 33\nrol ax, cl", -3, 0x0003, 0},  // count modulo 32
      {"mov ax, 0x0001\nstc\nrcr ax, 1", -3, 0x8000, 0},
      {"mov ax, 0x8000\nsar ax, 4", -3, 0xF800, 0},
      {"push word 0xFFFF\npopf\npushf\npop ax", -3, 0x0FD7, 0},
      {"mov ah, 0xFF\nsahf\nlahf\nmov al, ah\nmov ah, 0", -3, 0x00D7, 0},
      {"mov sp, 0xF000\npush sp\npop ax", -3, 0xF000, 0},
      {"mov ax, 5\npusha\nmov ax, 0\nmov sp, 0\npopa", -18, 0, 0},
      {"mov ax, 5\nmov bx, 6\npusha\nxor ax, ax\nxor bx, bx\npopa\nadd ax, bx", -3, 11, 0},
      {"mov bx, table - 1\nmov al, 1\nxlat\njmp short over\ntable: db 0x42\nover:", -3, 0x42, 0},
      {"lea ax, [bx+si+0x1234]\nmov si, 2\nlea dx, [si-4]", -3, 0x1234, 0xFFFE},
      {"les ax, [farptr]\nmov dx, es\njmp short over\nfarptr: dw 0x1111, 0x2222\nover:", -3, 0x1111, 0x2222},
      {"mov cx, 0\njcxz over\nmov ax, 1\nover:", -3, 0, 0},
      {"mov cx, 3\nmov ax, 0\nagain: inc ax\ncmp ax, 2\nloopne again", -3, 2, 0},
      {"stc\ncmc\nadc ax, 0\nstc\nsbb dx, 0", -3, 0, 0xFFFF},
      {"mov al, 0x7F\nneg al\nnot ah", -3, 0xFF81, 0},
  };
  for (const Case& test : cases) {
    Emulation run = runProgram(std::string(test.source) + "\nint 0x21");
    EXPECT_EQ(run.stop, test.stop) << test.source;
    EXPECT_EQ(run.reg(emu::kAX), test.ax) << test.source;
    EXPECT_EQ(run.reg(emu::kDX), test.dx) << test.source;
  }
}

TEST(EmulatorInstructions, ShiftWithDisplacementAndImmediate) {
  // C1 /4 with a disp8: the count is the byte after the displacement.
  Emulation run = runProgram("mov bx, data - 10\nshl word [bx+10], 3\nint 0x21\ndata: dw 0x3003");
  EXPECT_EQ(run.stop, -3);
  const size_t data = 3 + 4 + 2;
  EXPECT_EQ(run.image[data] | run.image[data + 1] << 8, 0x8018);
  EXPECT_NE(run.state.flags & emu::kCF, 0);  // the last bit out was 1
}

// MOV SP with an immediate is three bytes like the other registers.
TEST(EmulatorInstructions, MoveSpAdvancesIpByThree) {
  Emulation run = runProgram("mov sp, 0xFF00\nint 0x21");
  EXPECT_EQ(run.stop, -3);
  EXPECT_EQ(run.state.ip, 0x103);
  EXPECT_EQ(run.reg(emu::kSP), 0xFF00);
}

TEST(EmulatorInstructions, FarIndirectCallPushesCsThenIp) {
  Emulation run = runProgram(R"(
        call far [target]
        int 0x21
target: dw there, 0x4000
there:  pop ax
        pop dx
        int 0x21
)");
  EXPECT_EQ(run.stop, -3);
  EXPECT_EQ(run.reg(emu::kAX), 0x104);
  EXPECT_EQ(run.reg(emu::kDX), 0x4000);
}

TEST(EmulatorInstructions, SegmentOverrideAndBpDefault) {
  // [BP+x] addresses the stack segment: the value pushed is read back.
  Emulation run = runProgram("push word 0x5678\nmov bp, sp\nmov ax, [bp+0]\nmov dx, [cs:word_here]\n"
                             "int 0x21\nword_here: dw 0x9ABC");
  EXPECT_EQ(run.reg(emu::kAX), 0x5678);
  EXPECT_EQ(run.reg(emu::kDX), 0x9ABC);
}

}  // namespace
}  // namespace sv::test
