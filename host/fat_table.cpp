// The file allocation table: entries read through a small block cache,
// changed in the cache and written to every FAT copy at a commit; chains
// followed with a loop check; free clusters found and counted.
#include <algorithm>

#include "host/fat_internal.h"

namespace host::fat::detail {
namespace {

// FAT32's free-cluster hint sector.
constexpr uint32_t kFsInfoLead = 0x41615252;  // "RRaA"
constexpr uint32_t kFsInfoMiddle = 0x61417272;  // "rrAa" at 484
constexpr size_t kFsInfoMiddleAt = 484;
constexpr size_t kFsInfoFreeAt = 488;
constexpr size_t kFsInfoNextAt = 492;

// The FAT copies lie back to back from fatStart, so copy 1 begins fatBytes after copy 0, and copy
// 2 begins 2 * fatBytes after it.
uint64_t copyStart(const State& s, uint32_t copy) {
  return s.layout.fatStart + copy * s.layout.fatBytes;
}

int writeBlock(State& s, FatCacheBlock& block) {
  for (uint32_t copy = 0; copy < s.layout.fatCount; ++copy) {
    // On a FAT32 volume with mirroring switched off, only the active copy is kept current and the
    // other copies are left as they are.
    if (!s.mirrored && copy != s.activeFat) continue;
    int rc = writeVolume(s, copyStart(s, copy) + block.number * kFatBlock, block.bytes.data(),
                         block.bytes.size());
    if (rc != kOk) return rc;
  }
  // The dirty flag is cleared only after every copy was written, so a failing write leaves the
  // block dirty and commit writes it again.
  block.dirty = false;
  return kOk;
}

// The cached block holding FAT byte offset; nullptr with rc set when it
// cannot be read.
FatCacheBlock* blockAt(State& s, uint64_t offset, int* rc) {
  // Each block number maps to exactly one cache slot. Two blocks whose numbers differ by a
  // multiple of kFatCacheBlocks evict each other.
  uint64_t number = offset / kFatBlock;
  FatCacheBlock& block = s.cache[number % kFatCacheBlocks];
  if (block.number == number) return &block;
  // The slot's old block is written out before it is replaced, so a change made in the cache is
  // never lost by an eviction.
  if (block.dirty) {
    *rc = writeBlock(s, block);
    if (*rc != kOk) return nullptr;
  }
  uint64_t start = number * kFatBlock;
  // The last block is cut at fatUsedBytes, so bytes of the FAT beyond the highest usable entry are
  // never read.
  size_t length = static_cast<size_t>(std::min<uint64_t>(kFatBlock, s.fatUsedBytes - start));
  block.bytes.resize(length);
  // The slot is marked empty before the read, so a failed read cannot leave old bytes under the
  // new number.
  block.number = UINT64_MAX;
  *rc = readVolume(s, copyStart(s, s.activeFat) + start, block.bytes.data(), length);
  if (*rc != kOk) return nullptr;
  block.number = number;
  return &block;
}

// The FAT bytes [offset, offset + n) (n <= 4), through the cache.
int fatBytes(State& s, uint64_t offset, uint8_t* out, size_t n) {
  // Each byte is looked up on its own because an entry may straddle two blocks, as a FAT12 entry
  // can. A later byte may evict the earlier byte's block, but that byte has already been copied.
  for (size_t i = 0; i < n; ++i) {
    int rc = kOk;
    FatCacheBlock* block = blockAt(s, offset + i, &rc);
    if (block == nullptr) return rc;
    out[i] = block->bytes[(offset + i) % kFatBlock];
  }
  return kOk;
}

// Changes land only in the cache and reach the image when a block is evicted or at commit.
int setFatBytes(State& s, uint64_t offset, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int rc = kOk;
    FatCacheBlock* block = blockAt(s, offset + i, &rc);
    if (block == nullptr) return rc;
    block->bytes[(offset + i) % kFatBlock] = bytes[i];
    block->dirty = true;
  }
  return kOk;
}

// Each FAT type marks a bad cluster with its own value. The values above it are end-of-chain
// marks, and classify and endOfChain are derived from it.
uint32_t badCluster(const State& s) {
  switch (s.layout.type) {
    case FatType::kFat12: return 0xFF7;
    case FatType::kFat16: return 0xFFF7;
    case FatType::kFat32: break;
  }
  return 0x0FFFFFF7;
}

}  // namespace

int fatGet(State& s, uint32_t cluster, uint32_t* value) {
  if (cluster > s.maxCluster) return kErrReadFault;
  uint8_t b[4] = {};
  int rc = kOk;
  switch (s.layout.type) {
    case FatType::kFat12:
      // A FAT12 entry takes 1.5 bytes. Cluster 4 is at byte 6, where it is the low 12 bits of the
      // word; cluster 5 is at byte 7, where it is the top 12 bits.
      rc = fatBytes(s, cluster + cluster / 2, b, 2);
      *value = (cluster & 1) != 0 ? le16(b) >> 4 : le16(b) & 0xFFFu;
      break;
    case FatType::kFat16:
      rc = fatBytes(s, uint64_t{cluster} * 2, b, 2);
      *value = le16(b);
      break;
    case FatType::kFat32:
      rc = fatBytes(s, uint64_t{cluster} * 4, b, 4);
      *value = le32(b) & 0x0FFFFFFFu;
      break;
  }
  return rc;
}

int fatSet(State& s, uint32_t cluster, uint32_t value) {
  // Entries 0 and 1 hold no chain links and are never changed here.
  if (cluster < 2 || cluster > s.maxCluster) return kErrWriteFault;
  uint8_t b[4] = {};
  uint64_t offset = 0;
  size_t n = 0;
  switch (s.layout.type) {
    case FatType::kFat12: {
      offset = cluster + cluster / 2;
      n = 2;
      // A FAT12 entry shares a byte with its neighbour, so the word is read first and only this
      // entry's 12 bits are replaced.
      if (int rc = fatBytes(s, offset, b, n); rc != kOk) return rc;
      uint16_t word = le16(b);
      word = (cluster & 1) != 0 ? static_cast<uint16_t>((word & 0x000F) | (value & 0xFFF) << 4)
                                : static_cast<uint16_t>((word & 0xF000) | (value & 0xFFF));
      putLe16(b, word);
      break;
    }
    case FatType::kFat16:
      offset = uint64_t{cluster} * 2;
      n = 2;
      // A FAT16 entry owns both of its bytes, so no read is needed before the write.
      putLe16(b, static_cast<uint16_t>(value));
      break;
    case FatType::kFat32: {
      offset = uint64_t{cluster} * 4;
      n = 4;
      if (int rc = fatBytes(s, offset, b, n); rc != kOk) return rc;
      // The top four bits are reserved and kept.
      putLe32(b, (le32(b) & 0xF0000000u) | (value & 0x0FFFFFFFu));
      break;
    }
  }
  return setFatBytes(s, offset, b, n);
}

Link classify(const State& s, uint32_t value) {
  uint32_t bad = badCluster(s);
  if (value == 0) return Link::kFree;
  if (value > bad) return Link::kEnd;
  if (value == bad) return Link::kBad;
  // A value of 1, or a cluster above maxCluster, links nowhere usable and counts as invalid.
  return value >= 2 && value <= s.maxCluster ? Link::kNext : Link::kInvalid;
}

uint32_t endOfChain(const State& s) {
  // This is the highest end-of-chain mark for each type: 0xFF7 + 8 = 0xFFF for FAT12, 0xFFFF for
  // FAT16, and 0x0FFFFFFF for FAT32.
  return badCluster(s) + 8;
}

bool validCluster(const State& s, uint32_t cluster) {
  return cluster >= 2 && cluster <= s.maxCluster;
}

uint64_t clusterOffset(const State& s, uint32_t cluster) {
  // Data clusters are numbered from 2, so cluster 2 starts at dataStart and cluster 5 starts three
  // clusters later. The caller must pass a valid cluster.
  return s.layout.dataStart + uint64_t{cluster - 2} * s.layout.clusterBytes;
}

int commit(State& s) {
  for (FatCacheBlock& block : s.cache) {
    if (!block.dirty) continue;
    // Every dirty block is written first, and only then is sync asked to make the writes durable.
    if (int rc = writeBlock(s, block); rc != kOk) return rc;
  }
  return s.io.sync != nullptr ? s.io.sync(s.io) : kOk;
}

// The length counts the clusters passed to visit. When visit returns false, the walk stops and
// reports kEnd.
ChainEnd walkChain(State& s, uint32_t first, uint32_t* length,
                   const std::function<bool(uint32_t cluster)>& visit) {
  *length = 0;
  if (!validCluster(s, first)) return ChainEnd::kBroken;
  uint32_t cluster = first;
  uint32_t saved = first;
  uint64_t power = 1, steps = 0;
  for (;;) {
    ++*length;
    if (!visit(cluster)) return ChainEnd::kEnd;
    uint32_t value = 0;
    if (fatGet(s, cluster, &value) != kOk) return ChainEnd::kUnreadable;
    Link link = classify(s, value);
    if (link == Link::kEnd) return ChainEnd::kEnd;
    if (link != Link::kNext) return ChainEnd::kBroken;
    cluster = value;
    // Brent: the saved cluster is met again only inside a loop.
    if (cluster == saved) return ChainEnd::kLoops;
    // With the chain 2→3→4→3, cluster 3 is saved after the first step. Two steps later the walk
    // comes back to 3 and reports kLoops, with a length of 3.
    if (++steps == power) {
      saved = cluster;
      power <<= 1;
      steps = 0;
    }
  }
}

int findFreeClusters(State& s, uint32_t count, std::vector<uint32_t>* out) {
  out->clear();
  if (count == 0) return kOk;
  // This is the number of data clusters in the range 2..maxCluster.
  uint32_t span = s.maxCluster - 1;  // clusters 2..maxCluster
  uint32_t start = validCluster(s, s.nextFree) ? s.nextFree : 2;
  for (uint32_t i = 0; i < span && out->size() < count; ++i) {
    // The scan wraps around the cluster range. With maxCluster 10 and a start of 8, it visits 8,
    // 9, 10, 2, 3 and so on.
    uint32_t cluster = 2 + (start - 2 + i) % span;
    uint32_t value = 0;
    if (int rc = fatGet(s, cluster, &value); rc != kOk) return rc;
    if (value == 0) out->push_back(cluster);
  }
  // On a shortfall, out keeps the free clusters found so far and nextFree is left unchanged.
  if (out->size() < count) return kErrWriteFault;
  // The found clusters are still free until the caller links them. A value of maxCluster + 1 fails
  // validCluster, so the next search starts again at 2.
  s.nextFree = out->back() + 1;
  return kOk;
}

int chainClusters(State& s, const std::vector<uint32_t>& clusters) {
  for (size_t i = 0; i < clusters.size(); ++i) {
    // The last cluster gets the end mark, which closes the chain. An empty list changes nothing.
    uint32_t next = i + 1 < clusters.size() ? clusters[i + 1] : endOfChain(s);
    if (int rc = fatSet(s, clusters[i], next); rc != kOk) return rc;
  }
  return kOk;
}

int freeChain(State& s, uint32_t first) {
  std::vector<uint32_t> clusters;
  uint32_t length = 0;
  ChainEnd end = walkChain(s, first, &length, [&clusters](uint32_t cluster) {
    clusters.push_back(cluster);
    return true;
  });
  // A broken or looping chain still has its visited clusters freed. An invalid first cluster frees
  // nothing and returns kOk.
  if (end == ChainEnd::kUnreadable) return kErrReadFault;
  // A damaged chain is freed as far as it goes (a loop: each cluster once).
  std::sort(clusters.begin(), clusters.end());
  clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
  for (uint32_t cluster : clusters) {
    if (int rc = fatSet(s, cluster, 0); rc != kOk) return rc;
  }
  freeCountChanged(s, static_cast<int64_t>(clusters.size()));
  // The next search starts at the lowest cluster that was freed, if it comes before the current
  // hint.
  if (!clusters.empty() && clusters.front() < s.nextFree) s.nextFree = clusters.front();
  return kOk;
}

int countFreeClusters(State& s, uint32_t* out) {
  // A negative freeCount means the count is unknown. The FAT is scanned once, and after that
  // freeCountChanged keeps the count up to date.
  if (s.freeCount < 0) {
    uint32_t count = 0;
    for (uint32_t cluster = 2; cluster <= s.maxCluster; ++cluster) {
      uint32_t value = 0;
      if (int rc = fatGet(s, cluster, &value); rc != kOk) return rc;
      if (value == 0) ++count;
    }
    s.freeCount = count;
  }
  *out = static_cast<uint32_t>(s.freeCount);
  return kOk;
}

void freeCountChanged(State& s, int64_t delta) {
  // While the count is unknown it stays unknown, so the next call to countFreeClusters rescans the
  // FAT.
  if (s.freeCount >= 0) s.freeCount += delta;
}

// FAT32 keeps a hint of the free count; it is brought up to date after
// each change of the FAT (a stale hint is harmless, so it comes last).
int writeFsInfo(State& s) {
  const Layout& l = s.layout;
  // The hint is updated only on FAT32, with a known count and an FSInfo sector that lies inside
  // the reserved area.
  if (l.type != FatType::kFat32 || s.freeCount < 0 || l.fsInfoSector == 0 ||
      l.fsInfoSector >= l.reservedSectors) {
    return kOk;
  }
  uint64_t at = uint64_t{l.fsInfoSector} * l.bytesPerSector;
  uint8_t sector[kImageSector];
  // When the sector cannot be read or lacks either signature, it is left untouched and the call
  // still succeeds.
  if (readVolume(s, at, sector, sizeof sector) != kOk || le32(sector) != kFsInfoLead ||
      le32(sector + kFsInfoMiddleAt) != kFsInfoMiddle) {
    return kOk;
  }
  putLe32(sector + kFsInfoFreeAt, static_cast<uint32_t>(s.freeCount));
  putLe32(sector + kFsInfoNextAt, s.nextFree);
  return writeVolume(s, at, sector, sizeof sector);
}

}  // namespace host::fat::detail
