// Command-line parser, option lookup, usage screen and option errors.
#include "control/options.h"

namespace sv {

int parseArguments(ScanJob&, int, char**) { return 0; }
const OptionEntry* findOption(const ScanJob&, uint32_t, const char*) { return nullptr; }
void usageScreen(ScanJob&) {}
void showOptionError(ScanJob&, const char*, const char*, uint16_t) {}

}  // namespace sv
