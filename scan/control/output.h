// Output, prompts, errors and endings of scan: the routines every part of
// the program prints, asks and ends through.  Texts are messages
// (scan/messages/messages.h): callers pass get_message(kMsg...) as the
// format, so a message file can translate them.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "scan/control/exit_codes.h"
#include "scan/messages/message_ids.h"
#include "scan/messages/messages.h"

#define SCAN_PRINTF(f, a) __attribute__((format(printf, f, a)))

namespace scan {

// ------------------------------------------------------------ output
// Formats to standard output and flushes it (where it is no terminal, in
// the form a terminal would finally show).
void print(const char* format, ...) SCAN_PRINTF(1, 2);
void vprint(const char* format, va_list args);
// Whether standard output is a terminal: only there the screen pauses and
// status lines show.  Tests set it.
bool output_is_terminal();
void set_output_terminal(bool terminal);
// The bell: BEL to standard error when that is a terminal, else nothing.
void ring_bell();
// Like print, and into the open report or history file too; the first text
// there that concerns the current file is preceded by its "Scanning" line.
// A failed write to the report is fatal.
void report_printf(const char* format, ...) SCAN_PRINTF(1, 2);
// Writes to the report or history file only (its header); a failed write
// is fatal like report_printf's.
void report_write(const char* format, ...) SCAN_PRINTF(1, 2);
// The file that report lines concern from now on (directory path with its
// trailing backslash, and name); clear_report_file forgets it.
void set_report_file(const char* directory, int directoryLength, const char* name);
void clear_report_file();
// Called after every line on the screen: the screen pause.
void page_line();
// Sets the pager counter (ask_yes_no and the break set it).
void set_pager(int lines);

// The status line "Scanning <path><name>" (where output is no terminal,
// written only when a line end keeps it, since the next line overwrites it).
void show_status(const char* path, int pathLength, const char* name);
// "Skipping <path><name>" on the status line (with /S, terminal only).
void show_skipping(const char* path, int pathLength, const char* name);
// /QUIET's turning character on the status line (terminal only).
void show_turning();
// Clears the status line and ends it with a new line (also in the report).
void end_status();
// Erases a shown status line (no new line) and forgets it.
void clear_status();
// Ends a shown status line with a new line and forgets it.
void drop_status();
// Whether a status line is shown (or kept, where output is no terminal).
bool status_shown();

// ------------------------------------------------------------- keys
// Key codes of get_key besides characters: 0x100 + scan code for keys
// without a character, 3 for Ctrl-C (also when a break arrives while
// waiting).
inline constexpr int kKeyCtrlC = 3;
inline constexpr int kKeyDown = 0x150;
inline constexpr int kKeyPageDown = 0x151;
inline constexpr int kKeyExtended = 0x100;
inline constexpr int kKeyExtendedE0 = 0x200;
// Waits for one key; letters A to Z come folded to lower case.
int get_key();
// get_key for a question whose yes deletes a file or starts another run:
// on a terminal the keys typed before the question could be read are
// dropped first, so a key meant for the previous question never answers it.
int get_answer_key();
// The first letter of an answer message (707 y, 708 n, 709 q), folded to
// lower case like the keys it is compared with.
int message_letter(int number);
// true when the last key read was the end of input (read as Enter).
bool key_input_ended();
// Asks a yes/no question; 1 yes, 0 no.  q or Ctrl-C ends the program with
// code 0.  endOfInputIsNo: the end of input answers no even though Enter
// means yes (the question would otherwise repeat or destroy); such a
// question takes its answer with get_answer_key.
int ask_yes_no(const char* prompt, bool enterMeansYes, bool endOfInputIsNo = false);

// ----------------------------------------------------- errors, ending
// Merges code into the exit code by priority 1 > 3 > 4 > 2 > 0; a value
// outside 0..4 is internal error 4214.
void set_exit_code(int code);
int exit_code();
// Ends the program: closing output, exit code merge, bell when not 0.
[[noreturn]] void terminate(int code);
// "Sorry," and the formatted text, then terminate with code 2.
[[noreturn]] void fatal(const char* format, ...) SCAN_PRINTF(1, 2);
// The same text as fatal, and returns.
void warn(const char* format, ...) SCAN_PRINTF(1, 2);
// The internal error report, then terminate with code 2; the second form
// adds the system's return code for unexpected results of system calls.
[[noreturn]] void internal_error(int code);
[[noreturn]] void internal_error(int code, long systemCode);
// The fatal out-of-memory message (installed as the allocation failure
// handler by main).
[[noreturn]] void out_of_memory();
// While one lives, a failed allocation is the given internal error instead
// of the out-of-memory message (the steps whose failures have codes).
class AllocationStage {
 public:
  explicit AllocationStage(int code);
  ~AllocationStage();
  AllocationStage(const AllocationStage&) = delete;
  AllocationStage& operator=(const AllocationStage&) = delete;

 private:
  int previous_;
};

// Internal error codes of program control.
inline constexpr int kInternalBadExitCode = 4214;
inline constexpr int kInternalBreakHandler = 4474;
inline constexpr int kInternalKeyboard = 2099;

// ------------------------------------------------------------ breaks
// Installs the handler for Ctrl-C, Ctrl-Break and termination requests
// (internal error 4474 when it cannot be installed).  The handler only
// records the signal; the main flow ends the program at its next check.
// With breaksIgnored (/NOBREAK) Ctrl-C and Ctrl-Break are ignored and only
// a termination request ends the program.
void install_break_handler(bool breaksIgnored);
// true when a break or termination request waits to be handled, and its
// host signal number (0 when none).
bool break_pending();
int pending_signal();
// Ends the program with code 4 when a break was recorded; long loops call
// it between units of work.
void poll_break();

}  // namespace scan

#undef SCAN_PRINTF
