// Validation processing is not built yet: every file passes untouched.
#include "sv/validation/validation.h"

namespace sv {

int validateFile(ScanJob&, FileRecord&) {
  return 0;
}

}  // namespace sv
