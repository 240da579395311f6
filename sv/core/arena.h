// Pooled allocation (see arena.cpp).  Nothing is freed before the process ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv {

void* arenaAlloc(size_t size, uint32_t* budget);
// Copy of a text from the arena.
char* arenaText(const char* text);

}  // namespace sv
