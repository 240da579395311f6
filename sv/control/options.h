// Command line, /LOAD options file, usage screen and option preparation.
#pragma once

#include <cstdint>

#include "sv/control/job.h"

namespace sv {

// One row of the option table.
struct OptionEntry {
  const char* name;      // shown name; the option is the part before the first blank
  uint32_t bit;          // flag this option sets
  uint32_t conflicts;    // flags (same word) that must not already be set
  const char* argument;  // none: takes no argument; kArgumentPlaceholder or the stored text
  uint16_t helpMessage;
  uint16_t flagWord;  // 0 optionFlags, 1 optionFlags2
};
extern const char* const kArgumentPlaceholder;

// The built-in option table, in usage-screen order, ending with a row without
// a name.  Read-only: each job gets its own copy.
const OptionEntry* builtInOptionTable();
// A copy of the built-in table for one job (setupJob stage 0 sets
// job.optionTable to it); none when out of memory.  The parser stores argument
// texts in the copy; texts stored by the parser (option arguments, objects)
// come from std::malloc and are released with std::free.
OptionEntry* newOptionTable();

// 0, or -1 .. -12 as listed for the parser.
int parseArguments(ScanJob& job, int argc, char** argv);
// Options sent by the server (replace: forget all but ALERT and LISTEN
// first); /LOAD is refused.  0 or a parser error.
int parseRemoteOptions(ScanJob& job, bool replace, int argc, char** argv);
const OptionEntry* findOption(const ScanJob& job, uint32_t bit, const char* name);
void usageScreen(ScanJob& job);
void showOptionError(ScanJob& job, const char* unknownText, const char* optionName,
                     uint16_t detailMessage);
// setupJob stages 2 and 3: option arguments into the job; stage 2 also
// connects to the /ALERT server.  kPrepared or kPrepareNoMemory.
PrepareResult applyOptionArguments(ScanJob& job, int stage);
PrepareResult prepareRun(ScanJob& job);

}  // namespace sv
