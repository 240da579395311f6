// The check of a volume mounted writable: the FAT copies agree, and every
// directory and file of the tree has a chain of its own that ends, does not
// loop, and is as long as its size needs.  One bit per cluster records the
// clusters the tree uses, so a cluster met twice (a cross link or a
// directory loop) is found, and every directory is read once.
#include <algorithm>
#include <cstring>

#include "host/fat_internal.h"

namespace host::fat::detail {
namespace {

constexpr size_t kCompareChunk = 65536;

int compareFatCopies(State& s, Damage* found) {
  if (!s.mirrored || s.layout.fatCount < 2) return kOk;
  std::vector<uint8_t> active(kCompareChunk), other(kCompareChunk);
  for (uint64_t at = 0; at < s.fatUsedBytes; at += kCompareChunk) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kCompareChunk, s.fatUsedBytes - at));
    uint64_t first = s.layout.fatStart + at;
    if (int rc = readVolume(s, first, active.data(), n); rc != kOk) return rc;
    for (uint32_t copy = 1; copy < s.layout.fatCount; ++copy) {
      if (int rc = readVolume(s, first + copy * s.layout.fatBytes, other.data(), n); rc != kOk) {
        return rc;
      }
      if (std::memcmp(active.data(), other.data(), n) != 0) {
        *found = Damage::kFatCopiesDiffer;
        return kOk;
      }
    }
  }
  return kOk;
}

class TreeCheck {
 public:
  explicit TreeCheck(State& s) : s_(s), used_((uint64_t{s.maxCluster} + 64) / 64, 0) {}

  // The first damage of the tree, or kNone.
  int run(Damage* found) {
    std::vector<uint32_t> pending{rootDirectory(s_)};
    while (!pending.empty() && damage_ == Damage::kNone) {
      uint32_t directory = pending.back();
      pending.pop_back();
      if (int rc = checkDirectory(directory, &pending); rc != kOk) return rc;
    }
    *found = damage_;
    return kOk;
  }

 private:
  // Marks a chain's clusters as used; its length in clusters.  The chain is
  // followed once on its own first, so a loop is told from a cross link.
  uint32_t claimChain(uint32_t first) {
    uint32_t length = 0;
    ChainEnd end = walkChain(s_, first, &length, [](uint32_t) { return true; });
    if (end == ChainEnd::kLoops) note(Damage::kLoopingChain);
    if (end == ChainEnd::kBroken || end == ChainEnd::kUnreadable) note(Damage::kBrokenChain);
    if (end != ChainEnd::kEnd) return length;
    walkChain(s_, first, &length, [this](uint32_t cluster) {
      uint64_t& word = used_[cluster / 64];
      uint64_t bit = uint64_t{1} << (cluster % 64);
      if ((word & bit) != 0) {
        note(Damage::kCrossLinked);
        return false;
      }
      word |= bit;
      return true;
    });
    return length;
  }

  int checkDirectory(uint32_t directory, std::vector<uint32_t>* pending) {
    bool fixedRoot = s_.layout.type != FatType::kFat32 && directory == 0;
    if (!fixedRoot) {
      uint32_t length = claimChain(directory);
      if (damage_ != Damage::kNone) return kOk;
      if (uint64_t{length} * (s_.layout.clusterBytes / fatdir::kEntrySize) > kMaxDirectoryEntries) {
        note(Damage::kDirectoryTooLarge);
        return kOk;
      }
    }
    const std::vector<Entry>* listing = nullptr;
    if (listDirectory(s_, directory, &listing) != kOk) {
      note(Damage::kBrokenChain);
      return kOk;
    }
    // The listing may be replaced by the next one: take what is needed.
    std::vector<Entry> entries = *listing;
    for (const Entry& e : entries) checkEntry(e, pending);
    return kOk;
  }

  void checkEntry(const Entry& e, std::vector<uint32_t>* pending) {
    if (namesNoObject(e)) return;
    if (e.damagedName) note(Damage::kDamagedName);
    if ((e.attributes & kAttrDirectory) != 0) {
      if (!validCluster(s_, e.firstCluster)) note(Damage::kBrokenChain);
      else pending->push_back(e.firstCluster);
      return;
    }
    uint64_t needed = (uint64_t{e.size} + s_.layout.clusterBytes - 1) / s_.layout.clusterBytes;
    if (e.firstCluster == 0) {
      if (needed != 0) note(Damage::kShortChain);
      return;
    }
    uint32_t length = claimChain(e.firstCluster);
    if (length < needed) note(Damage::kShortChain);
    if (length > needed) note(Damage::kLongChain);
  }

  void note(Damage damage) {
    if (damage_ == Damage::kNone) damage_ = damage;
  }

  State& s_;
  std::vector<uint64_t> used_;
  Damage damage_ = Damage::kNone;
};

}  // namespace

int checkFileSystem(State& s, Damage* found) {
  *found = Damage::kNone;
  if (int rc = compareFatCopies(s, found); rc != kOk || *found != Damage::kNone) return rc;
  TreeCheck check(s);
  if (int rc = check.run(found); rc != kOk || *found != Damage::kNone) return rc;
  uint32_t free = 0;
  return countFreeClusters(s, &free);
}

}  // namespace host::fat::detail
