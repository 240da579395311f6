// The instruction handlers, one per instruction family.  Each returns 0 or
// a stop code; a transfer sets CS:IP and code through transferTo.
#pragma once

#include "sv/emulator/cpu.h"

namespace sv::emu {

// D4 AAM: stops with kStopAamZero when its immediate divisor is zero, else splits AL into AH and
// AL.
int adjustAfterMultiply(Cpu& c);
// D5 AAD: folds AH times the immediate into AL and clears AH.
int adjustBeforeDivide(Cpu& c);
int aluAcc(Cpu& c);
int callNear(Cpu& c);
int compareString(Cpu& c);
int convertByte(Cpu& c);
int convertWord(Cpu& c);
int decimalAdjust(Cpu& c);
int exchangeAx(Cpu& c);
int exchangeRm(Cpu& c);
int flagControl(Cpu& c);
int group1(Cpu& c);
// F6 F7: DIV and IDIV stop with kStopDivide on a zero divisor or a quotient out of range, leaving
// the registers unchanged.
int group3(Cpu& c);
int groupFE(Cpu& c);
int groupFF(Cpu& c);
int incDecReg(Cpu& c);
int input(Cpu& c);
int jumpConditional(Cpu& c);
int jumpNear(Cpu& c);
int jumpShort(Cpu& c);
int loadAhFlags(Cpu& c);
int loadEffectiveAddress(Cpu& c);
int loadFarPointer(Cpu& c);
int loadString(Cpu& c);
int loopFamily(Cpu& c);
int moveDirect(Cpu& c);
int moveImmediateRm(Cpu& c);
int moveRegImmediate(Cpu& c);
int moveRm(Cpu& c);
int moveSegment(Cpu& c);
int moveString(Cpu& c);
int noOperation(Cpu& c);
int popAll(Cpu& c);
int popFlags(Cpu& c);
int popReg(Cpu& c);
int popRm(Cpu& c);
int popSeg(Cpu& c);
// Always kStopUnsupported; the run loop consumes prefixes before dispatch.
int prefixByte(Cpu& c);
int pushAll(Cpu& c);
int pushFlags(Cpu& c);
int pushImmediate(Cpu& c);
int pushReg(Cpu& c);
int pushSeg(Cpu& c);
int returnFar(Cpu& c);
int returnNear(Cpu& c);
int scanString(Cpu& c);
// Rotates and shifts; a count of zero leaves the operand and flags alone.
int shiftGroup(Cpu& c);
int storeAhFlags(Cpu& c);
int storeString(Cpu& c);
int testAccumulator(Cpu& c);
int testRm(Cpu& c);
int translate(Cpu& c);
int unsupported(Cpu& c);

}  // namespace sv::emu
