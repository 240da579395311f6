// Option arguments into the job, and the checks before every scan.
#include "control/options.h"

namespace sv {

int applyOptionArguments(ScanJob&, int) { return 0; }
int prepareRun(ScanJob&) { return 0; }

}  // namespace sv
