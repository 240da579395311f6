#include "data/data.h"

namespace sv {

int loadDataFiles(ScanJob&) { return 0; }

}  // namespace sv
