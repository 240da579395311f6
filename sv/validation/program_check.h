// sv's check record of its program file (host/check_record.h): magic
// "VLTCHECK", the CRC-32 of the covered bytes.
#pragma once

#include "host/check_record.h"

namespace sv {

extern const host::CheckRule kProgramCheck;

}  // namespace sv
