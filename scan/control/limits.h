// Limits of scan's program control, each with its reason.
#pragma once

#include <cstddef>

namespace scan {

// Targets on the command line: the argument array holds 128 slots, and
// the 63rd target is a usage error.
inline constexpr size_t kMaxTargets = 62;
// The current path kept for the walk; a longer one cannot be scanned from.
inline constexpr size_t kMaxCurrentPath = 270;
// Lines before the first screen pause, and after a Space or Page Down.
inline constexpr int kPagerStart = 23;
inline constexpr int kPagerPage = 24;
// A break sets the pager so the closing lines (14) never pause.
inline constexpr int kPagerAfterBreak = 24;
// Text printed where output is no terminal is formatted here first: a
// status line (a 270-character path and a 256-character name) and every
// message fit; a longer text takes a buffer of its own size.
inline constexpr size_t kPrintBufferSize = 1024;
// The status line is cleared this far past its last length.
inline constexpr int kStatusClearExtra = 16;
// The report header names the program with the banner up to "Copyr", when
// that part is at most this long, else with its first kHeaderShortName.
inline constexpr size_t kHeaderNameMax = 20;
inline constexpr size_t kHeaderShortName = 12;
// Drives tried by /AD: C: (3) up to Z: (26); there are no others.
inline constexpr int kFirstAllDrive = 3;
inline constexpr int kLastDrive = 26;
// The bell (a BEL to standard error when it is a terminal).
inline constexpr int kBellFrequency = 800;
inline constexpr int kBellMs = 100;
// Key reads poll this often so that a recorded break ends the wait.
inline constexpr int kKeyPollMs = 20;
// Signature age, in months after the build, from which start-up warns.
inline constexpr int kStaleMonths = 7;

}  // namespace scan
