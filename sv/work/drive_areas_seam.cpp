// The system areas of a drive are not scanned yet: every drive passes.
#include "sv/work/work.h"

namespace sv {

void scanDriveAreas(ScanJob&, int) {}

}  // namespace sv
