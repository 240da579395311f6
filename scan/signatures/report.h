// The output and ending routines of program control that the start-up of
// the virus list uses (scan/control defines them).
#pragma once

namespace scan {

void print(const char* format, ...);                // to the screen, flushed at once
[[noreturn]] void fatal(const char* format, ...);   // "Sorry," and the text; exit status 2
[[noreturn]] void internal_error(int code);         // the internal error report; exit status 2
[[noreturn]] void out_of_memory();                  // the out-of-memory message; exit status 2
[[noreturn]] void terminate(int code);              // orderly end with this exit code

}  // namespace scan
