// Start-up self-check of the program file against its appended check record.
#include "host/bytes.h"
#include "host/host.h"
#include "sv/control/flow.h"
#include "sv/validation/program_check.h"

namespace sv {

// A program file that cannot be located or opened is not checked, as the
// data files are then looked for elsewhere too; a file that is there must
// carry a record that matches it.
bool programFileIntact(ScanJob& job) {
  if (job.programPath[0] == '\0' || job.workBuffer == nullptr) return true;
  host::FileHandle handle = -1;
  if (host::openFile(job.programPath, host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &handle) != host::kOk) {
    return true;
  }
  host::ByteSource file;
  bool intact = host::wholeFile(handle, &file) == host::kOk &&
                host::endsWithCheckRecord(kProgramCheck, file, job.workBuffer, job.workBufferSize);
  host::closeFile(handle);
  return intact;
}

}  // namespace sv
