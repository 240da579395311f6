// The main flow of scan: start-up, the target loop, the summaries, the
// usage text, and the drives put back at the end.
#pragma once

#include <cstdint>

#include "scan/control/state.h"

namespace scan {

// Runs the program: start-up, targets, summaries, ending (never returns
// normally: every end goes through terminate, or the hidden text's exit).
[[noreturn]] void run_scan(int argc, char** argv);

// The message file beside the program: its directory (from the system,
// never the working directory) followed by "VELTRA.MSG".
void load_program_messages();

// Derived settings from the options; then the check that a validation-file
// option named its file (fatal 208).
void derive_settings();
// The report or history file's header: name and version, date and time,
// the arguments.
void write_report_header(int year, int month, int day, int hour, int minute);
// Age of the signatures in months at the given date.
int signature_age(int year, int month, int day);
// The staleness warning at the given date (asks whether to go on).
void check_staleness(int year, int month, int day);

// The usage text (with its edits, made once in the stored texts), then
// terminate with code 2.
[[noreturn]] void usage();
// Prints the usage text without ending (usage() and tests).
void print_usage_text();
// Prints the hidden text behind "/#*" and ends with code 0 at once.
[[noreturn]] void show_hidden_text();

// The target loop and the final summary.
void scan_targets();
void target_summary(const char* target, TargetKind kind);
void final_summary();

// The current-drive stack: the start drive and directory, and the current
// directory of each drive a target entered; restore_drives puts them back,
// the start drive last.
void remember_start_drive();
void remember_drive(int drive);
void restore_drives();

}  // namespace scan
