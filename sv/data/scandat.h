// The scan.dat loader: the signature sets and transition maps, with names.dat
// opened beside them.
#pragma once

#include "host/bytes.h"
#include "sv/core/job.h"

namespace sv {

// How a reading of scan.dat ends: loaded, the exit status of its failure
// (kExitDataError, kExitNoMemory, kExitDataMismatch, kExitDataMissing), or
// a newer scan.dat received from the alert server, to be loaded instead.
enum DataLoad : int {
  kDataLoaded = kExitClean,
  kDataDamaged = kExitDataError,  // CRC, block type, record, or no signature at all
  kDataNoMemory = kExitNoMemory,
  kDataMismatch = kExitDataMismatch,  // wrong block magic, or not paired with names.dat
  kDataMissing = kExitDataMissing,
  kDataNewer = -1,
};

// kExitClean, or the status of the failure (the caller shows it).
ExitStatus loadDataFiles(ScanJob& job);
// The reading part of loadDataFiles: scan.dat's blocks from source into
// the signature sets (not finished) and the transition maps.
DataLoad readScanData(ScanJob& job, const host::ByteSource& source);

}  // namespace sv
