// The status word of a job: its low byte is the program's exit status, the
// high bits mark a running scan and a break.
#pragma once

#include <cstdint>

namespace sv {

// Exit statuses.  The later assignment wins; a scan that starts sets the
// status back to kExitClean.  Unscoped so results compare with plain codes,
// but a plain integer does not convert to it: every assignment is named.
enum ExitStatus : uint8_t {
  kExitClean = 0,               // no virus, no modified file, no error below
  kExitDataError = 2,           // scan.dat damaged (CRC, block type, record)
  kExitNoMemory = 5,            // job, work or path buffer, walker, or a signature not stored
  kExitOptionArguments = 6,     // option arguments could not be applied
  kExitDataMismatch = 6,        // wrong block magic, or scan.dat and names.dat not a pair
  kExitDataMissing = 8,         // scan.dat cannot be opened
  kExitUsage = 9,               // the usage screen was shown
  kExitVirusFound = 13,         // a virus was found
  kExitOutOfDate = 14,          // the data is older than 90 days, or not paired with names.dat
  kExitSelfCheck = 15,          // the program file failed its self-check
  kExitDriveInaccessible = 16,  // a drive named on the command line cannot be accessed
  kExitNothingToScan = 17,      // no object to scan and no virus list asked for
  kExitModified = 18,           // a file's validation code shows it was modified
};

// After a break the process ends with this plus the signal number.
inline constexpr int kExitBreakBase = 100;

// High bits of the status word.
inline constexpr uint16_t kStatusBreak = 1u << 14;    // scanning stopped by a break
inline constexpr uint16_t kStatusRunning = 1u << 15;  // scanRun is scanning

}  // namespace sv
