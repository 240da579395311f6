// Per-drive scan log: stubs until filled in.
#include "data/scanlog.h"

namespace sv {

int logShow(ScanJob&, int) { return 0; }
int logWrite(ScanJob&, int, const char*) { return 0; }
void logShowRecord(ScanJob&, const char*, const char*) {}

}  // namespace sv
