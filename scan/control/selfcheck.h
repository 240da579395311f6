// scan's check record of its program file (host/check_record.h): magic
// "VLTSCANK", the first checksum with its register preset to all ones over
// every covered byte, its low 16 bits kept.
#pragma once

#include "host/check_record.h"

namespace scan {

extern const host::CheckRule kProgramCheck;

// true when the running program's file matches its record (a file that
// cannot be found or opened is not checked).
bool program_file_intact();

}  // namespace scan
