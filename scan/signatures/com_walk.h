// What the two COM-side walkers share: the emulated stack, the pass over
// the work area and then, once, over the whole-file image, and how a pass
// ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "scan/signatures/walker_decoder.h"
#include "scan/signatures/walkers.h"

namespace scan::walker {

// A stack of 16-bit values, last in, first out.  Popping from an empty
// stack fails; pushing fails only when memory cannot be obtained.
class EmulatedStack {
 public:
  // False when the first block cannot be obtained.
  bool create();
  bool push(uint16_t value);
  bool pop(uint16_t* value);

 private:
  bool grow();

  std::unique_ptr<uint16_t[]> values_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The bytes one pass runs over and the position that ends it.
struct Pass {
  Code code;
  ptrdiff_t limit;
};

// How a pass ends besides the walker's own results.
constexpr int16_t kEndOfBytes = 1;  // the walk reached the pass's limit
constexpr int16_t kPastBytes = 2;   // an instruction needs bytes past the end of the bytes

// Runs the walker over the work area and, when its walk goes past it,
// once more from the same offset (modulo 65536) in the whole-file image.
// The walker has `cur` (offset of the next instruction), run(pass) and
// resume(offset), and past_end(): its result when the walk also goes past
// the image, or past a work area that holds the whole file.  An
// instruction that needs bytes past the end of the bytes is taken again
// from the image; past the end of the file the walk is not recognised.
template <typename Walker>
int16_t walk_two_passes(WalkerContext& context, Walker& walker, ptrdiff_t first_limit) {
  int16_t result = walker.run(Pass{Code{context.work, context.length}, first_limit});
  if (result != kEndOfBytes && result != kPastBytes) return result;
  if (context.file_size <= context.length)
    return result == kEndOfBytes ? walker.past_end() : kWalkNotRecognised;
  uint8_t* image = whole_file_image(context);
  if (image == nullptr) return kWalkNoMemory;
  walker.resume(walker.cur & 0xFFFF);
  result = walker.run(Pass{Code{image, context.file_size}, context.file_size});
  if (result == kEndOfBytes) return walker.past_end();
  return result == kPastBytes ? kWalkNotRecognised : result;
}

}  // namespace scan::walker
