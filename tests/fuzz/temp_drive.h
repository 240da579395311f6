// Drive C: of a fuzz target: a new directory of this run, mapped before the
// host layer first reads the drive map (in LLVMFuzzerInitialize).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace fuzzing {

// Returns the directory; `more` adds drives to the map (";D=/").
inline std::string temporaryDriveC(const std::string& name, const std::string& more = "") {
  std::string dir = "/tmp/" + name + ".XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  setenv("VELTRA_DRIVES", ("C=" + dir + more).c_str(), 1);
  return dir;
}

}  // namespace fuzzing
