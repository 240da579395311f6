#include "data/lists.h"

namespace sv {

int listAdd(TextList&, const char*) { return 0; }
int listFind(const TextList&, const char*, bool) { return 0; }

}  // namespace sv
