// File type recognition from a file's first bytes: packer and archive
// marks, and data files that are no programs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv {

struct ScanJob;

// data: the first bytes read, zero-padded to 256.
void markPackedFile(ScanJob& job, const uint8_t* data);
bool isDataFile(const ScanJob& job, const uint8_t* data, size_t length);

}  // namespace sv
