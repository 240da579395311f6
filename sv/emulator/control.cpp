// Control transfers and the loop heuristics that cut idle loops short and
// count the iterations of loops that write to the image.
#include "sv/emulator/cpu.h"
#include "sv/emulator/handlers.h"

namespace sv::emu {
namespace {

// IP and code just after the current instruction.
uint16_t nextIp(const Cpu& c) {
  return static_cast<uint16_t>(c.ip + c.instructionLength);
}
int64_t nextCode(const Cpu& c) {
  return c.code + c.instructionLength;
}

void dropLoop(LoopTracking& loop) {
  loop.hasHead = false;
  loop.idle = 0;
  loop.writing = 0;
  loop.exit = LoopExit{};
}

// Arrival at the target of a backward jump.
void arriveAtLoopHead(Cpu& c) {
  LoopTracking& loop = c.loop;
  if (!loop.hasHead) {
    loop.hasHead = true;
    loop.headIp = c.ip;
    loop.headCs = c.regs[kCS];
    loop.idle = 0;
    loop.writing = 0;
  } else if (loop.headIp != c.ip || loop.headCs != c.regs[kCS]) {
    dropLoop(loop);
  } else if (loop.imageWritten) {
    ++loop.writing;
    // The run's limit of writing iterations; the run loop reports it after
    // any budget overrun of the same instruction.
    if (++loop.totalWriting >= c.loopLimit) c.stopCode = kStopLoopLimit;
  } else if (loop.idle <= kIdleLimit) {
    ++loop.idle;
  } else if (loop.exit.pending) {
    const LoopExit exit = loop.exit;
    dropLoop(loop);
    c.ip = exit.ip;
    c.regs[kCS] = exit.cs;
    c.code = exit.code;
  } else {
    c.stopCode = kStopIdleLoop;
  }
  loop.imageWritten = false;
}

void recordExit(Cpu& c) {
  if (c.loop.exit.pending) return;
  c.loop.exit = LoopExit{true, nextIp(c), c.regs[kCS], nextCode(c)};
}

bool conditionHolds(const Cpu& c, uint8_t condition) {
  bool holds = false;
  switch (condition >> 1) {
    case 0: holds = flag(c, kOF); break;
    case 1: holds = flag(c, kCF); break;
    case 2: holds = flag(c, kZF); break;
    case 3: holds = flag(c, kCF) || flag(c, kZF); break;
    case 4: holds = flag(c, kSF); break;
    case 5: holds = flag(c, kPF); break;
    case 6: holds = flag(c, kSF) != flag(c, kOF); break;
    default: holds = flag(c, kZF) || flag(c, kSF) != flag(c, kOF); break;
  }
  return (condition & 1) != 0 ? !holds : holds;
}

}  // namespace

void transferTo(Cpu& c, uint16_t cs, uint16_t ip) {
  c.regs[kCS] = cs;
  c.ip = ip;
  c.code = int64_t{linear(cs, ip)} - int64_t{c.imageBase};
  c.ipChanged = true;
}

void shortJump(Cpu& c, int8_t displacement) {
  if (displacement == -1) {
    // Into its own operand byte: one byte on, no loop tracking.
    ++c.loop.minusOneJumps;
    c.ip = static_cast<uint16_t>(c.ip + 1);
    c.code += 1;
    c.ipChanged = true;
    return;
  }
  const bool backward = displacement <= -2;
  if (backward) recordExit(c);
  transferTo(c, c.regs[kCS], static_cast<uint16_t>(nextIp(c) + displacement));
  if (backward) arriveAtLoopHead(c);
}

void nearJump(Cpu& c, uint16_t target) {
  const bool backward = target < c.ip && c.executed > 1;
  if (backward) recordExit(c);
  transferTo(c, c.regs[kCS], target);
  if (backward) arriveAtLoopHead(c);
}

int jumpConditional(Cpu& c) {
  if (conditionHolds(c, c.opcode & 0x0F)) shortJump(c, static_cast<int8_t>(fetch(c, 1)));
  return 0;
}

int jumpShort(Cpu& c) {
  shortJump(c, static_cast<int8_t>(fetch(c, 1)));
  return 0;
}

// E0 LOOPNE, E1 LOOPE, E2 LOOP (CX decremented first), E3 JCXZ.
int loopFamily(Cpu& c) {
  bool taken = false;
  if (c.opcode == 0xE3) {
    taken = c.regs[kCX] == 0;
  } else {
    c.regs[kCX] = static_cast<uint16_t>(c.regs[kCX] - 1);
    taken = c.regs[kCX] != 0;
    if (c.opcode == 0xE0) taken = taken && !flag(c, kZF);
    if (c.opcode == 0xE1) taken = taken && flag(c, kZF);
  }
  if (taken) shortJump(c, static_cast<int8_t>(fetch(c, 1)));
  return 0;
}

int jumpNear(Cpu& c) {
  nearJump(c, static_cast<uint16_t>(nextIp(c) + fetchWord(c, 1)));
  return 0;
}

int callNear(Cpu& c) {
  const int stop = push(c, nextIp(c));
  if (stop != 0) return stop;
  transferTo(c, c.regs[kCS], static_cast<uint16_t>(nextIp(c) + fetchWord(c, 1)));
  return 0;
}

// C3 RET, C2 RET imm16: the immediate is added to SP after the pop.
int returnNear(Cpu& c) {
  uint16_t ip = 0;
  const int stop = pop(c, &ip);
  if (stop != 0) return stop;
  if (c.opcode == 0xC2) c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] + fetchWord(c, 1));
  transferTo(c, c.regs[kCS], ip);
  return 0;
}

// CB RETF, CA RETF imm16: IP, then CS.
int returnFar(Cpu& c) {
  uint16_t ip = 0;
  uint16_t cs = 0;
  int stop = pop(c, &ip);
  if (stop == 0) stop = pop(c, &cs);
  if (stop != 0) return stop;
  if (c.opcode == 0xCA) c.regs[kSP] = static_cast<uint16_t>(c.regs[kSP] + fetchWord(c, 1));
  transferTo(c, cs, ip);
  return 0;
}

namespace {

// FF /2-/5: the operand must be mapped (image, stack block or register).
int indirectTransfer(Cpu& c) {
  const bool far = c.reg == 3 || c.reg == 5;
  if (far && c.mod == 3) return kStopUnsupported;
  Operand op;
  c.transferOperand = true;
  int stop = resolveRm(c, far ? 4 : 2, &op);
  c.transferOperand = false;
  if (stop != 0) return stop;
  const uint16_t ip = readOperand(c, op, 2);
  const uint16_t cs = far ? host::le16(op.memory + 2) : c.regs[kCS];
  if (c.reg == 2 || c.reg == 3) {
    if (far) stop = push(c, c.regs[kCS]);
    if (stop == 0) stop = push(c, nextIp(c));
    if (stop != 0) return stop;
  }
  if (c.reg == 4) {
    nearJump(c, ip);
  } else {
    transferTo(c, cs, ip);
  }
  return 0;
}

}  // namespace

// FF: INC, DEC, CALL near/far, JMP near/far, PUSH r/m16; /7 unsupported.
int groupFF(Cpu& c) {
  if (c.reg == 7) return kStopUnsupported;
  if (c.reg >= 2 && c.reg <= 5) return indirectTransfer(c);
  if (c.reg < 2) return groupFE(c);
  Operand op;
  const int stop = resolveRm(c, 2, &op);
  if (stop != 0) return stop;
  return push(c, readOperand(c, op, 2));
}

}  // namespace sv::emu
