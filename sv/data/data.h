// Data files of sv: the program directory and data-file paths.  Tree files
// are in tree.h, skip lists in lists.h, the scan.dat loader in scandat.h,
// the update from the alert server in data_update.h.
#pragma once

#include "sv/core/job.h"

namespace sv {

// 0 found, 1 not: sets job.programPath and job.programDirectory.
int locateProgram(ScanJob& job, const char* name);
// 0, or 1 when the path cannot be made absolute.  path: a kPathBuffer buffer.
int makeAbsolute(char* path);
// field = programDirectory + name, in a new allocation.
void buildDataPath(ScanJob& job, char*& field, const char* name);

}  // namespace sv
