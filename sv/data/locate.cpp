#include "data/data.h"

namespace sv {

int locateProgram(ScanJob&, const char*) { return 1; }
int makeAbsolute(char*) { return 0; }
void buildDataPath(ScanJob&, char*&, const char*) {}

}  // namespace sv
