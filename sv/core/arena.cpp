// Pooled allocation: blocks chained in order, requests carved from the
// current pool block.  Nothing is returned before the process ends.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sv/core/arena.h"

namespace sv {
namespace {

// Block header stored at the front of its own allocation; start points just past it, capacity is
// the data size, and left is what nextFree can still carve.
struct ArenaBlock {
  uint8_t* start;
  uint8_t* nextFree;
  uint32_t capacity;
  uint32_t left;
  ArenaBlock* previous;
  ArenaBlock* next;
};

// Blocks are chained in creation order through first and last so arenaRelease can free them all.
// Only pool is carved further; any space left in an older pool block is abandoned.
struct Arena {
  std::mutex lock;
  ArenaBlock* first = nullptr;
  ArenaBlock* last = nullptr;
  ArenaBlock* pool = nullptr;  // current pool block of budgeted requests
};

Arena& arena() {
  static Arena instance;
  return instance;
}

// Zero-filled block appended to the chain. The size is held in 32 bits.
ArenaBlock* newBlock(Arena& a, size_t size) {
  auto* block = static_cast<ArenaBlock*>(std::calloc(1, sizeof(ArenaBlock) + size));
  if (block == nullptr) return nullptr;
  block->start = reinterpret_cast<uint8_t*>(block + 1);
  block->nextFree = block->start;
  block->capacity = static_cast<uint32_t>(size);
  block->left = static_cast<uint32_t>(size);
  block->previous = a.last;
  if (a.last != nullptr) a.last->next = block;
  if (a.first == nullptr) a.first = block;
  a.last = block;
  return block;
}

}  // namespace

// With no budget each request gets a block of its own. With a budget it is carved from the pool
// block, and a new pool block is opened when the request does not fit; that block is the larger of
// the request and the budget. Example: budget 1000, size 13 rounds to 16, a 1000-byte block opens,
// and the budget drops to 984.
void* arenaAlloc(size_t size, uint32_t* budget) {
  Arena& a = arena();
  std::lock_guard<std::mutex> guard(a.lock);
  // Sizes round up to a multiple of 8 (13 to 16); a zero size becomes 8 below.
  size_t rounded = (size + 7) & ~size_t{7};  // keep carved records aligned
  if (rounded == 0) rounded = 8;
  if (budget == nullptr) {
    ArenaBlock* block = newBlock(a, rounded);
    return block == nullptr ? nullptr : block->start;
  }
  // A zero budget, whether fresh or used up, is treated as 1000.
  if (*budget == 0) *budget = 1000;
  if (a.pool == nullptr || rounded > a.pool->left) {
    size_t poolSize = rounded > *budget ? rounded : *budget;
    ArenaBlock* block = newBlock(a, poolSize);
    if (block == nullptr) return nullptr;
    a.pool = block;
  }
  void* result = a.pool->nextFree;
  a.pool->nextFree += rounded;
  a.pool->left -= static_cast<uint32_t>(rounded);
  // The running budget never underflows.
  *budget = *budget > rounded ? *budget - static_cast<uint32_t>(rounded) : 0;
  return result;
}

char* arenaText(const char* text) {
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(arenaAlloc(length + 1, nullptr));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// Frees in chain order and clears pool, so the next budgeted request opens a new block.
void arenaRelease() {
  Arena& a = arena();
  std::lock_guard<std::mutex> guard(a.lock);
  for (ArenaBlock* block = a.first; block != nullptr;) {
    ArenaBlock* next = block->next;
    std::free(block);
    block = next;
  }
  a.first = a.last = a.pool = nullptr;
}

}  // namespace sv
