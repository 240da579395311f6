// Shared pieces of the FAT volume engine (not for the programs): the
// layout, the FAT cache and chains, directory slots and paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/dos_formats.h"
#include "host/fat_volume.h"
#include "host/internal.h"

namespace host::fat::detail {

inline constexpr uint32_t kImageSector = 512;  // sectors of the image and of readSectors
// A FAT directory holds at most 65536 entries (2 MB); a longer one is damage.
inline constexpr uint32_t kMaxDirectoryEntries = 65536;
// The FAT is read through a direct-mapped cache of blocks: 64 blocks of
// 4 KB hold a whole FAT16 (at most 128 KB) and bound the memory a FAT32 of
// any size takes.
inline constexpr size_t kFatBlock = 4096;
inline constexpr size_t kFatCacheBlocks = 64;
// Links of an extended partition chain followed before it counts as a loop.
inline constexpr int kMaxChainedPartitions = 128;
// Parsed directory listings kept for path lookups (cleared by every
// change): the 8 last listed, at most 65536 entries together (a few MB),
// so a directory of any size is listed once for the lookups of its files.
inline constexpr size_t kCachedListings = 8;
inline constexpr size_t kCachedEntries = 65536;
// Largest file: a size is 32 bits.
inline constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;

// The file system's layout; offsets in bytes from the volume's start.
struct Layout {
  FatType type = FatType::kFat12;
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t clusterBytes = 0;
  uint32_t fatCount = 0;
  uint64_t fatBytes = 0;  // one copy, as the parameter block gives it
  uint64_t fatStart = 0;
  uint32_t rootEntries = 0;  // FAT12/16
  uint64_t rootStart = 0;    // FAT12/16
  uint32_t rootCluster = 0;  // FAT32
  uint64_t dataStart = 0;
  uint64_t totalBytes = 0;  // as the parameter block claims
  uint32_t clusterCount = 0;
  uint32_t reservedSectors = 0;
  uint8_t media = 0;
  uint16_t extFlags = 0;      // FAT32: bit 7 set mirrors only the active FAT (bits 0-3)
  uint16_t fsInfoSector = 0;  // FAT32
  bool operator==(const Layout&) const = default;
};

// The layout a parameter block describes; false when it is absurd (sector
// size, cluster size, no FAT, areas that do not fit, a cluster count its
// FAT type cannot have).
bool layoutOf(const BootParameterBlock& block, Layout* out);
// The layout of a classic diskette whose image has size bytes and whose
// FAT (firstFatBytes: the image's second sector, 3 bytes or more) begins
// with that format's media byte; false when none fits.
bool diskLayoutBySize(const uint8_t* firstFatBytes, uint64_t size, uint64_t volumeBytes,
                      Layout* out);
// The volume's sector 0 (512 bytes or more) as a layout.
bool layoutOfBootSector(const uint8_t* sector, size_t size, Layout* out);

struct FatCacheBlock {
  uint64_t number = UINT64_MAX;
  bool dirty = false;
  std::vector<uint8_t> bytes;
};

struct CachedListing {
  uint32_t directory = 0;
  std::vector<Entry> entries;
};

struct State {
  ImageIo io;
  std::mutex mutex;
  VolumeInfo info;
  Layout layout;
  uint64_t base = 0;         // the volume's first byte in the image
  uint64_t volumeBytes = 0;  // bytes of the volume the image holds
  uint32_t maxCluster = 1;   // highest cluster a chain may use (cut to the FAT and the image)
  uint64_t fatUsedBytes = 0; // bytes of a FAT copy that hold entries for clusters 0..maxCluster
  uint32_t activeFat = 0;    // the copy read
  bool mirrored = true;      // changes go to every copy
  bool bootRepairable = false;  // read-only for want of a parameter block alone
  FatCacheBlock cache[kFatCacheBlocks];
  int64_t freeCount = -1;    // counted when first asked
  uint32_t nextFree = 2;     // where the next search for a free cluster starts
  std::vector<CachedListing> listings;  // most recent last
  std::vector<Entry> scratch;           // a listing not kept
};

// ------------------------------------------------------------ image bytes
// Bytes of the volume at offset (from its start); kErrReadFault outside the
// part of the volume the image holds.
int readVolume(State& s, uint64_t offset, uint8_t* out, size_t length);
int writeVolume(State& s, uint64_t offset, const uint8_t* data, size_t length);
// Writes so far become durable before later ones: dirty FAT blocks go to
// every FAT copy, then the image is synced.  Every ordered step ends here.
int commit(State& s);
// Current time as a DOS stamp.
void stampNow(uint16_t* date, uint16_t* time);

inline void setFirstCluster(DirectoryEntry* entry, uint32_t cluster) {
  entry->clusterLow = static_cast<uint16_t>(cluster);
  entry->clusterHigh = static_cast<uint16_t>(cluster >> 16);
}

// ------------------------------------------------------------------ FAT
enum class Link { kFree, kNext, kEnd, kBad, kInvalid };
int fatGet(State& s, uint32_t cluster, uint32_t* value);
// Changes the cached FAT (every copy at the next commit).
int fatSet(State& s, uint32_t cluster, uint32_t value);
Link classify(const State& s, uint32_t value);
uint32_t endOfChain(const State& s);
bool validCluster(const State& s, uint32_t cluster);
uint64_t clusterOffset(const State& s, uint32_t cluster);  // from the volume's start

enum class ChainEnd { kEnd, kBroken, kLoops, kUnreadable };
// Follows the chain from first (a valid cluster), calling visit for each
// cluster (false stops the walk, which then ends kEnd); length counts the
// clusters visited.  Loops are found (Brent's method) within a few lengths
// of the chain, with no memory per cluster.
ChainEnd walkChain(State& s, uint32_t first, uint32_t* length,
                   const std::function<bool(uint32_t cluster)>& visit);
// count free clusters, taken from the search hint on (none marked yet);
// kErrWriteFault when the volume has fewer.
int findFreeClusters(State& s, uint32_t count, std::vector<uint32_t>* out);
// Links clusters into a chain ending with end-of-chain (cached FAT).
int chainClusters(State& s, const std::vector<uint32_t>& clusters);
// Marks the chain from first free (cached FAT).
int freeChain(State& s, uint32_t first);
int countFreeClusters(State& s, uint32_t* out);
// Adjusts the free count (and the FAT32 hint sector at the next commit).
void freeCountChanged(State& s, int64_t delta);
int writeFsInfo(State& s);

// ------------------------------------------------------------ directories
// One 32-byte slot of a directory.
struct Slot {
  const uint8_t* bytes = nullptr;
  uint32_t index = 0;
  uint64_t offset = 0;  // in the image
};

// The slots of a directory in order: the fixed FAT12/16 root (directory 0)
// or a cluster chain.
class DirectoryReader {
 public:
  DirectoryReader(State& s, uint32_t directory);
  // kOk, kErrNoMoreFiles past the last slot, kErrReadFault when the chain
  // is broken, loops, holds more than kMaxDirectoryEntries or cannot be read.
  int next(Slot* slot);
  // The last cluster read (0 for the fixed root).
  uint32_t lastCluster() const { return cluster_; }

 private:
  int load();

  State& s_;
  uint32_t directory_;
  uint32_t cluster_ = 0;
  uint32_t saved_ = 0;  // loop check
  uint64_t power_ = 1, steps_ = 0;
  uint32_t index_ = 0;
  uint64_t chunkStart_ = 0;  // volume offset of buffer_[0]
  size_t chunkLength_ = 0, at_ = 0;
  std::vector<uint8_t> buffer_;
};

// The directory a directory entry stands for: 0 the FAT12/16 root.
uint32_t directoryOf(const State& s, const Entry& entry);
uint32_t rootDirectory(const State& s);
// "." or "..", or the label: entries no path names.
bool namesNoObject(const Entry& entry);
Entry rootEntry(const State& s);
void decodeEntry(const State& s, const uint8_t* bytes, Entry* out);
// The 11 stored bytes of a DOS name ("README.TXT"); false for a name that
// is no valid 8.3 name.
bool encodeShortName(const std::string& name, uint8_t* out);
// The entries of a directory; *out stays valid until the next listing or
// change.  On kErrReadFault it holds the entries before the fault.
int listDirectory(State& s, uint32_t directory, const std::vector<Entry>** out);
void forgetListings(State& s);
// A subdirectory entry of directory (below ancestors) that leads back to
// the root, to directory itself or to an ancestor.
bool loopsBack(const State& s, const Entry& entry, uint32_t directory,
               const std::vector<uint32_t>& ancestors);

// A path taken apart against the tree.
struct Located {
  Entry entry;   // the last name's entry, when exists
  Entry parent;  // the directory that holds (or would hold) it
  bool exists = false;
  std::string name;                // the last name as given
  std::vector<uint32_t> ancestors; // directories from the root to the parent
};
// kOk when the parent exists (the last name may not); kErrPathNotFound when
// a directory on the way is missing, kErrReadFault when one cannot be read.
int locate(State& s, const char* path, Located* out);
int lookupEntry(State& s, const char* path, Entry* out);

// Writes an entry's 32 bytes where it is kept.
int writeEntry(State& s, const Entry& where, const DirectoryEntry& bytes);
int readStoredEntry(State& s, const Entry& where, DirectoryEntry* out);
// Marks the entry's long-name entries free.
int markLongNamesDeleted(State& s, const Entry& entry);
// Marks its long-name entries and then the entry free.
int markDeleted(State& s, const Entry& entry);
// A free slot of the directory for a new entry (extending a cluster
// directory by a zeroed cluster when it is full); where gets its place.
int freeSlot(State& s, uint32_t directory, Entry* where);

// ---------------------------------------------------------------- checks
// The whole tree and the FAT copies; the first damage found.
int checkFileSystem(State& s, Damage* found);

}  // namespace host::fat::detail
