// What sv's option parser stores in a job: texts in the job's copy of the
// option table and the objects, all from malloc.
#pragma once

#include <cstdlib>

#include "sv/control/job.h"
#include "sv/control/options.h"

namespace fuzzing {

inline void releaseParsedOptions(sv::ScanJob& job) {
  for (sv::OptionEntry* e = job.optionTable; e != nullptr && e->name != nullptr; ++e) {
    if (e->argument != nullptr && e->argument != sv::kArgumentPlaceholder)
      std::free(const_cast<char*>(e->argument));
  }
  std::free(job.optionTable);
  job.optionTable = nullptr;
  for (char*& object : job.objects) {
    std::free(object);
    object = nullptr;
  }
}

}  // namespace fuzzing
