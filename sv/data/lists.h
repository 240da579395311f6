// Skip lists: ordered trees of texts, compared without regard to case.
#pragma once

#include "sv/core/text_list.h"

namespace sv {

// 0, or -1 when a node cannot be allocated.  A text already present is not added.
int listAdd(TextList& list, const char* text);
// 1 when found: the whole text (exact) or, with prefix, a stored text that
// begins the given one.  0 otherwise.
int listFind(const TextList& list, const char* text, bool prefix);

}  // namespace sv
