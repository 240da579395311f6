// The whole-file image of the COM-side walkers and their emulated stack.
#include <algorithm>
#include <cstring>
#include <new>

#include "scan/signatures/com_walk.h"

namespace scan {

// Returns the file's bytes in context.image, or null when an allocation or the read fails; walkers
// change these bytes by marking and decrypting, so each later call restores them from the pristine
// copy.
uint8_t* whole_file_image(WalkerContext& context) {
  const size_t size = context.file_size;
  // pristine is made only after image has been filled, so image exists here.
  if (context.pristine) {
    std::memcpy(context.image.get(), context.pristine.get(), size);
    return context.image.get();
  }
  if (!context.image) {
    // At least one byte, so an empty file still gets a buffer.
    context.image.reset(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]);
    if (!context.image) return nullptr;
  }
  host::ByteCursor cursor(context.file);
  if (!cursor.read(context.image.get(), size)) return nullptr;
  // A failed copy allocation is not an error: the image is still returned, and the next call reads
  // the file again.
  context.pristine.reset(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]);
  if (context.pristine) std::memcpy(context.pristine.get(), context.image.get(), size);
  return context.image.get();
}

namespace walker {

constexpr size_t kFirstStackBlock = 64;

bool EmulatedStack::create() {
  return grow();
}

bool EmulatedStack::grow() {
  // Capacity goes 64, 128, 256 and so on; only the size_ values in use are copied.
  const size_t capacity = std::max(kFirstStackBlock, 2 * capacity_);
  std::unique_ptr<uint16_t[]> values(new (std::nothrow) uint16_t[capacity]);
  if (!values) return false;
  if (size_ > 0) std::memcpy(values.get(), values_.get(), size_ * sizeof(uint16_t));
  values_ = std::move(values);
  capacity_ = capacity;
  return true;
}

bool EmulatedStack::push(uint16_t value) {
  if (size_ == capacity_ && !grow()) return false;
  values_[size_++] = value;
  return true;
}

bool EmulatedStack::pop(uint16_t* value) {
  // An empty stack returns false and leaves *value untouched.
  if (size_ == 0) return false;
  *value = values_[--size_];
  return true;
}

}  // namespace walker
}  // namespace scan
