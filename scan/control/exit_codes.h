// The exit codes of scan, merged by priority 1 > 3 > 4 > 2 > 0 (output.h,
// set_exit_code): a found virus is never hidden by a later error or break.
#pragma once

namespace scan {

enum ExitCode : int {
  kExitClean = 0,        // normal end, nothing found
  kExitVirus = 1,        // a virus was found, or a file was found modified
  kExitError = 2,        // usage error, fatal error or internal error
  kExitUncertified = 3,  // an executable without validation data under /CERTIFY
  kExitBreak = 4,        // ended by Ctrl-C, Ctrl-Break or a termination request
};

}  // namespace scan
