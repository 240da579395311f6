// The built-in signature block compiled into the program (written by
// tools/scandata from data/*.ssrc).
#pragma once

#include "scan/signatures/virus_list.h"

namespace scan {

const BuiltinData& builtin_data();

}  // namespace scan
