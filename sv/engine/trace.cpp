#include "engine/window.h"

namespace sv {

int traceEntry(ScanJob&, const uint8_t*, int, int, int32_t* targetOut, int* infoOut) {
  if (targetOut) *targetOut = 0;
  if (infoOut) *infoOut = 0;
  return 0;
}

}  // namespace sv
