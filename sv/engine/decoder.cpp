#include "engine/decoder.h"

namespace sv {

int decodeLength(const uint8_t*, int* formOut) {
  if (formOut) *formOut = 0;
  return -200;
}

}  // namespace sv
