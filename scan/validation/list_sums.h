// The pieces of a list entry that list_file.cpp puts together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/validation/list_file.h"

namespace scan {

// n: the file's length without a trailing validation record.
uint64_t list_length(const ListFileFacts& facts);
// Adds the name of every field of now that differs from stored (af_crc4
// and af_crc5 only with wholeFile; the first bytes over min(28, length)).
void compare_records(const uint8_t* stored, const uint8_t* now, uint64_t length, bool wholeFile,
                     Differences* differences);
// Whether a file's name and directory can stand on lines of the list.
ListRefusal listable(const std::string& directory, const char* name);

}  // namespace scan
