// No remover yet: every removal fails.
#include "sv/engine/removal.h"

namespace sv {

int removeVirus(ScanJob&, uint16_t, const uint8_t*, int) {
  return 1;
}

}  // namespace sv
