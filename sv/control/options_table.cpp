// The option table of sv.
#include "control/options.h"

namespace sv {

namespace {
constexpr char kPlaceholder = 0;
}  // namespace
const char* const kArgumentPlaceholder = &kPlaceholder;

}  // namespace sv
