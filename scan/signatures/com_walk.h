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

// How the execution of one instruction ends.
enum class Step {
  kNext,       // on to the next instruction
  kStop,       // the walk stops: rejected, or the evidence decides
  kNoMemory,   // a push could not obtain memory
  kPastBytes,  // the instruction needs bytes past the end of the bytes
};

// One pass from walker.cur: instructions are executed until the walk ends,
// the pass's limit is reached (kEndOfBytes) or an instruction needs bytes
// past the end (kPastBytes).  The walker gives kMaxRepeats (instructions
// in a row with the same opcode byte as the one before), ended(&result)
// for its own limits, checked before each instruction, stopped() for its
// result when an instruction stops the walk, execute(code) and done.
template <typename Walker>
int16_t run_pass(Walker& walker, const Pass& pass) {
  ptrdiff_t previous = walker.cur;  // the first instruction is compared with itself
  int repeats = 0;
  for (;;) {
    int16_t result = 0;
    if (walker.ended(&result)) return result;
    if (walker.cur >= pass.limit) return kEndOfBytes;
    if (!pass.code.has(walker.cur, 1)) return kPastBytes;
    repeats = pass.code[walker.cur] == pass.code[previous] ? repeats + 1 : 0;
    if (repeats > Walker::kMaxRepeats) return kWalkNotRecognised;
    previous = walker.cur;
    switch (walker.execute(pass.code)) {
      case Step::kNext:
        break;
      case Step::kStop:
        return walker.stopped();
      case Step::kNoMemory:
        return kWalkNoMemory;
      case Step::kPastBytes:
        return kPastBytes;
    }
    if (walker.done) return kWalkRecognised;
  }
}

// Runs the walker over the work area and, when its walk goes past it,
// once more from the same offset (modulo 65536) in the whole-file image.
// Besides what run_pass needs, the walker has resume(offset) and
// past_end(): its result when the walk also goes past the image, or past
// a work area that holds the whole file.  An instruction that needs bytes
// past the end of the work area is taken again from the image; past the
// end of the file the walk is not recognised.
template <typename Walker>
int16_t walk_two_passes(WalkerContext& context, Walker& walker, ptrdiff_t first_limit) {
  int16_t result = run_pass(walker, Pass{Code{context.work, context.length}, first_limit});
  if (result != kEndOfBytes && result != kPastBytes) return result;
  if (context.file_size <= context.length)
    return result == kEndOfBytes ? walker.past_end() : kWalkNotRecognised;
  uint8_t* image = whole_file_image(context);
  if (image == nullptr) return kWalkNoMemory;
  walker.resume(walker.cur & 0xFFFF);
  result = run_pass(walker, Pass{Code{image, context.file_size}, context.file_size});
  if (result == kEndOfBytes) return walker.past_end();
  return result == kPastBytes ? kWalkNotRecognised : result;
}

}  // namespace scan::walker
