// Pooled allocation (see arena.cpp).  Nothing is freed before the process ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv {

void* arenaAlloc(size_t size, uint32_t* budget);
// Copy of a text from the arena.
char* arenaText(const char* text);
// Returns every block to the system, for harnesses that run the loaders
// many times in one process; nothing carved before may be used after.
void arenaRelease();

}  // namespace sv
