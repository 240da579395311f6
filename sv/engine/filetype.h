// File type recognition from a file's first bytes: packer and archive
// marks, and data files that are no programs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv {

struct ScanJob;

// Sets the packer and archive bits of runFlags (kRunPkliteMark ...
// kRunArcArchive).  data: the first bytes read, zero-padded to 256.
void markPackedFile(ScanJob& job, const uint8_t* data);
// True when the file is no program: a data-file signature matches, or,
// without STD, the first min(length, 102) bytes are plain text.  length:
// bytes read (at most 256); the signatures see bytes past it as zero.
bool isDataFile(const ScanJob& job, const uint8_t* data, size_t length);

}  // namespace sv
