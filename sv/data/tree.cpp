#include "data/tree.h"

namespace sv {

int openTree(TreeFile&, const char*, int) { return -1; }
int closeTree(TreeFile&) { return 0; }
int treeLookup(TreeFile&, uint32_t, uint8_t*, size_t) { return -1; }
int treeWalk(TreeFile&, TreeVisit, void*) { return 0; }
int treeStore(TreeFile&, uint32_t, const uint8_t*, uint16_t, int) { return 0; }

}  // namespace sv
