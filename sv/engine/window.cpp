#include "engine/window.h"

namespace sv {

int loadScanWindow(ScanJob&, const FileRecord&, uint8_t*, int* sizeInOut) {
  if (sizeInOut) *sizeInOut = 0;
  return -300;
}

}  // namespace sv
