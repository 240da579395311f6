// Newer data files from the alert server: the request made while scan.dat
// is read, and the replacement of scan.dat and names.dat with "_!_" backups.
#pragma once

#include <cstdint>

#include "sv/core/job.h"

namespace sv {

// Which data files an update replaced.
enum ReplacedFiles : uint8_t { kReplacedScanData = 1, kReplacedNames = 2 };

// Asks the server for a newer copy of the data file at path (date: its
// creation or last-addition time).  true when one was received (its name
// is job.net.download.path).  sentText is written once the request is sent.
bool askForNewerFile(ScanJob& job, const char* path, uint32_t date,
                     const char* sentText = nullptr);
// After a new scan.dat was received: replaces it, then asks for and
// replaces names.dat.  ReplacedFiles bits.
int replaceDataFiles(ScanJob& job);
// Puts the "_!_" backups of the replaced files back.
void restoreDataFiles(ScanJob& job, int replaced);

}  // namespace sv
