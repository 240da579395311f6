// The prefetch buffer.  An instruction is decoded from the kPrefetchBytes
// bytes fetched at its start; bytes the previous instruction left in the
// buffer are not fetched again, so a write to them is not seen until the
// buffer is refilled.  Until such a write happens the buffer is the image
// itself and nothing is copied; a write into the fetched bytes first
// copies them to the ring, where the window then slides until the next
// refill.  Instructions decoded from the image are cached by code offset
// (see the run loop); a write drops the cached ones whose bytes it reaches.
#include <algorithm>
#include <cstring>

#include "sv/emulator/cpu.h"

namespace sv::emu {
namespace {

// Fetches the ring window's bytes from index `from` on; zero outside the
// image.
void fetchIntoRing(Cpu& c, int from) {
  uint8_t* window = c.prefetchRing + c.prefetchStart;
  const int64_t at = c.code;
  if (at >= 0 && at + from + kPrefetchFill <= int64_t{c.imageLength}) {
    // One fixed-size copy; the bytes it puts past the window's end are
    // fetched again when the window reaches them.
    std::memcpy(window + from, c.image + at + from, kPrefetchFill);
    return;
  }
  for (int i = from; i < kPrefetchBytes + kPrefetchSlack; ++i) {
    const int64_t byte = at + i;
    window[i] = byte >= 0 && byte < int64_t{c.imageLength} ? c.image[byte] : uint8_t{0};
  }
}

// Drops the cached instructions whose bytes [offset, offset + size)
// reaches; a write wider than the cache empties it.
void forgetDecoded(Cpu& c, uint32_t offset, uint32_t size) {
  const uint32_t first = offset > kLongestUnprefixed - 1 ? offset - (kLongestUnprefixed - 1) : 0;
  const uint32_t end = offset + size;
  if (end <= c.decodedLow || offset >= c.decodedHigh) return;
  DecodeEntry* cache = c.decodeCache.get();
  if (end - first >= kDecodeCacheSize) {
    std::fill(cache, cache + kDecodeCacheSize, DecodeEntry{});
    c.decodedLow = UINT32_MAX;
    c.decodedHigh = 0;
    return;
  }
  for (uint32_t code = first; code < end; ++code) {
    DecodeEntry& entry = cache[code & (kDecodeCacheSize - 1)];
    if (entry.key == code + 1) entry.key = 0;
  }
}

void useRing(Cpu& c) {
  c.windowInRing = true;
  c.window = c.prefetchRing + c.prefetchStart;
}

}  // namespace

void refillPrefetch(Cpu& c) {
  if (directWindow(c, c.code)) {
    c.windowInRing = false;
    c.window = c.image + c.code;
    return;
  }
  c.prefetchStart = 0;
  useRing(c);
  fetchIntoRing(c, 0);
}

void advancePrefetchSlowly(Cpu& c) {
  if (c.ipChanged || !c.windowInRing) {
    // A transfer, or a window without written bytes that has come near the
    // image's ends.
    refillPrefetch(c);
    return;
  }
  const int used = c.position + c.instructionLength;
  c.prefetchStart = static_cast<uint8_t>(c.prefetchStart + used);
  if (c.prefetchStart > kPrefetchRing) {
    uint8_t kept[kPrefetchBytes];
    std::memcpy(kept, c.prefetchRing + c.prefetchStart, kPrefetchBytes);
    std::memcpy(c.prefetchRing, kept, kPrefetchBytes);
    c.prefetchStart = 0;
  }
  useRing(c);
  fetchIntoRing(c, kPrefetchBytes - used);
}

void guardPrefetch(Cpu& c, uint32_t offset, uint32_t size) {
  forgetDecoded(c, offset, size);
  if (c.windowInRing) return;
  const auto start = static_cast<uint64_t>(c.window - c.image);
  if (uint64_t{offset} >= start + kPrefetchBytes || uint64_t{offset} + size <= start) return;
  std::memcpy(c.prefetchRing, c.window, kPrefetchBytes + kPrefetchSlack);
  c.prefetchStart = 0;
  useRing(c);
}

}  // namespace sv::emu
