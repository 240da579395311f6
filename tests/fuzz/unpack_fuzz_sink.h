// The sink the expanders' fuzz targets give: it puts the image together
// from the windows and checks what every expansion must keep to: the start
// regions once and before any window, windows without gaps that agree
// where they overlap, the tail last and ending at the image's end, and no
// more than the bound on expanded bytes.  Bytes arrive biased.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scan/unpack/unpack.h"

namespace unpack_fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

struct Checker {
  static constexpr uint8_t kBias = 0x3D;
  std::vector<uint8_t> image;
  std::vector<uint8_t> head;
  bool headSeen = false;
  bool windowSeen = false;
  bool tailSeen = false;
  int entries = 0;

  static Checker& self(void* context) {
    auto* checker = static_cast<Checker*>(context);
    check(!checker->tailSeen);  // nothing after the tail
    return *checker;
  }

  scan::ExpandSink sink() {
    scan::ExpandSink s;
    s.context = this;
    s.bias = kBias;
    s.head = [](void* c, const uint8_t* bytes, size_t count) {
      Checker& k = self(c);
      check(!k.headSeen && !k.windowSeen && count > 0);
      k.headSeen = true;
      k.head.assign(bytes, bytes + count);
    };
    s.window = [](void* c, uint64_t offset, const uint8_t* bytes, size_t count) {
      Checker& k = self(c);
      check(k.headSeen && offset <= k.image.size() && offset + count >= k.image.size());
      for (size_t i = 0; i < count; ++i) {
        if (offset + i < k.image.size()) {
          check(k.image[offset + i] == bytes[i]);
        } else {
          k.image.push_back(bytes[i]);
        }
      }
      check(k.image.size() <= scan::kExpandedLimit);
      k.windowSeen = true;
    };
    s.tail = [](void* c, uint64_t offset, const uint8_t* bytes, size_t count) {
      Checker& k = self(c);
      check(k.windowSeen && offset + count == k.image.size());
      for (size_t i = 0; i < count; ++i) check(k.image[offset + i] == bytes[i]);
      k.tailSeen = true;
    };
    s.entry = [](void* c, uint32_t, int entryClass, uint32_t kind) {
      Checker& k = self(c);
      check(!k.windowSeen && ++k.entries == 1);
      check((entryClass == scan::kExpandEntryClassExe && kind == scan::kExpandKindExeEntry) ||
            (entryClass == scan::kExpandEntryClassJump && kind == scan::kExpandKindJumpEntry));
    };
    return s;
  }

  // After the expansion: the start regions hold the image's first bytes,
  // and whatever was expanded was searched to its end.
  void finish(scan::Expansion result) {
    for (size_t i = 0; i < head.size(); ++i) check(i < image.size() && head[i] == image[i]);
    check(tailSeen == windowSeen);
    if (result == scan::Expansion::kNotExpanded) check(!headSeen && entries == 0);
    if (result == scan::Expansion::kLimit) check(image.size() == scan::kExpandedLimit);
  }
};

}  // namespace unpack_fuzz
