// Where a FAT volume lies in an image and how it is laid out: the
// partition table and the extended partition chain, the boot sector's
// parameter block, and the classic diskette layouts recognised by the
// image's size when the parameter block is missing or absurd.
#include "host/fat_internal.h"

namespace host::fat {
namespace detail {
namespace {

// Cluster counts that decide the FAT type, as DOS decides it.
constexpr uint32_t kFat12MaxClusters = 4084;
constexpr uint32_t kFat16MaxClusters = 65524;
constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF5;
constexpr uint32_t kMaxClusterBytes = 65536;
constexpr uint32_t kMaxFatCopies = 4;

// A classic diskette format: one boot sector, two FATs, 512-byte sectors.
struct DisketteFormat {
  uint32_t sectors;  // the key: image size / 512
  uint8_t sectorsPerCluster;
  uint16_t rootEntries;
  uint8_t sectorsPerFat;
  uint8_t media;
  uint8_t sectorsPerTrack;
  uint8_t heads;
};

constexpr DisketteFormat kDisketteFormats[] = {
    {320, 1, 64, 1, 0xFE, 8, 1},     // 160 KB
    {360, 1, 64, 2, 0xFC, 9, 1},     // 180 KB
    {640, 2, 112, 1, 0xFF, 8, 2},    // 320 KB
    {720, 2, 112, 2, 0xFD, 9, 2},    // 360 KB
    {1440, 2, 112, 3, 0xF9, 9, 2},   // 720 KB
    {2400, 1, 224, 7, 0xF9, 15, 2},  // 1.2 MB
    {2880, 1, 224, 9, 0xF0, 18, 2},  // 1.44 MB
    {3360, 4, 16, 3, 0xF0, 21, 2},   // DMF 1.68 MB (80 cylinders, 2 KB clusters)
    {3444, 4, 16, 3, 0xF0, 21, 2},   // DMF 1.72 MB (82 cylinders)
    {5760, 2, 240, 9, 0xF0, 36, 2},  // 2.88 MB
};

constexpr bool formatsInOrder() {
  for (size_t i = 1; i < sizeof kDisketteFormats / sizeof kDisketteFormats[0]; ++i) {
    if (kDisketteFormats[i - 1].sectors >= kDisketteFormats[i].sectors) return false;
  }
  return true;
}
static_assert(formatsInOrder(), "diskette formats by size");

// Each format's FAT holds an entry for every cluster of its data area.
constexpr bool formatsFitTheirFats() {
  for (const DisketteFormat& f : kDisketteFormats) {
    uint32_t rootSectors = (f.rootEntries * 32u + 511) / 512;
    uint32_t clusters = (f.sectors - 1 - 2u * f.sectorsPerFat - rootSectors) / f.sectorsPerCluster;
    if ((clusters + 2) * 3 / 2 + 1 > f.sectorsPerFat * 512u || clusters > kFat12MaxClusters) {
      return false;
    }
  }
  return true;
}
static_assert(formatsFitTheirFats(), "diskette FAT sizes");

constexpr bool powerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// The sizes a parameter block states, before they are put together.
bool plausibleBlock(const BootParameterBlock& b) {
  uint32_t bps = b.bytesPerSector;
  if (bps < 512 || bps > 4096 || !powerOfTwo(bps)) return false;
  if (!powerOfTwo(b.sectorsPerCluster) || b.sectorsPerCluster * bps > kMaxClusterBytes) return false;
  if (b.reservedSectors == 0 || b.fatCount == 0 || b.fatCount > kMaxFatCopies) return false;
  if (totalSectors(b) == 0 || sectorsPerFat(b) == 0) return false;
  if (b.media != 0xF0 && b.media < 0xF8) return false;
  bool fat32Layout = b.sectorsPerFat16 == 0;
  return fat32Layout ? b.rootEntries == 0 : b.rootEntries != 0;
}

FatType typeOf(bool fat32Layout, uint32_t clusters, bool* ok) {
  // A FAT32 layout (no 16-bit FAT size) is FAT32 whatever its cluster
  // count: read as FAT16 it would have no root directory.
  if (fat32Layout) {
    *ok = clusters <= kFat32MaxClusters;
    return FatType::kFat32;
  }
  *ok = clusters <= kFat16MaxClusters;
  return clusters <= kFat12MaxClusters ? FatType::kFat12 : FatType::kFat16;
}

}  // namespace

bool layoutOf(const BootParameterBlock& b, Layout* out) {
  if (!plausibleBlock(b)) return false;
  Layout l;
  l.bytesPerSector = b.bytesPerSector;
  l.sectorsPerCluster = b.sectorsPerCluster;
  l.clusterBytes = l.bytesPerSector * l.sectorsPerCluster;
  l.reservedSectors = b.reservedSectors;
  l.fatCount = b.fatCount;
  l.fatBytes = uint64_t{sectorsPerFat(b)} * l.bytesPerSector;
  l.fatStart = uint64_t{b.reservedSectors} * l.bytesPerSector;
  l.rootEntries = b.rootEntries;
  l.rootStart = l.fatStart + l.fatCount * l.fatBytes;
  uint64_t rootBytes = uint64_t{b.rootEntries} * fatdir::kEntrySize;
  rootBytes = (rootBytes + l.bytesPerSector - 1) / l.bytesPerSector * l.bytesPerSector;
  l.dataStart = l.rootStart + rootBytes;
  l.totalBytes = uint64_t{totalSectors(b)} * l.bytesPerSector;
  l.media = b.media;
  if (l.dataStart >= l.totalBytes) return false;
  uint64_t clusters = (l.totalBytes - l.dataStart) / l.clusterBytes;
  if (clusters == 0 || clusters > kFat32MaxClusters) return false;
  l.clusterCount = static_cast<uint32_t>(clusters);
  bool ok = false;
  l.type = typeOf(b.sectorsPerFat16 == 0, l.clusterCount, &ok);
  if (!ok) return false;
  if (l.type == FatType::kFat32) {
    l.rootCluster = b.rootCluster32;
    l.extFlags = b.extFlags32;
    l.fsInfoSector = b.fsInfoSector32;
    if (l.rootCluster < 2 || l.rootCluster > l.clusterCount + 1) return false;
    if ((l.extFlags & 0x80) != 0 && (l.extFlags & 0x0F) >= l.fatCount) return false;
  }
  *out = l;
  return true;
}

bool layoutOfBootSector(const uint8_t* sector, size_t size, Layout* out) {
  ByteView view(memoryBytes(sector, size));
  BootParameterBlock block;
  return readBootParameterBlock(view, 0, &block) && layoutOf(block, out);
}

bool diskLayoutBySize(const uint8_t* firstFatBytes, uint64_t size, uint64_t volumeBytes,
                      Layout* out) {
  for (const DisketteFormat& f : kDisketteFormats) {
    if (uint64_t{f.sectors} * kImageSector != size || volumeBytes < size) continue;
    // The FAT begins with the media byte and two bytes of ones.
    if (firstFatBytes[0] != f.media || firstFatBytes[1] != 0xFF || firstFatBytes[2] != 0xFF) {
      return false;
    }
    BootParameterBlock b;
    b.bytesPerSector = kImageSector;
    b.sectorsPerCluster = f.sectorsPerCluster;
    b.reservedSectors = 1;
    b.fatCount = 2;
    b.rootEntries = f.rootEntries;
    b.totalSectors16 = static_cast<uint16_t>(f.sectors);
    b.media = f.media;
    b.sectorsPerFat16 = f.sectorsPerFat;
    b.sectorsPerTrack = f.sectorsPerTrack;
    b.heads = f.heads;
    return layoutOf(b, out);
  }
  return false;
}

}  // namespace detail

namespace {

int readImageSector(const ImageIo& io, uint64_t sector, PartitionTable* table) {
  uint8_t bytes[mbr::kSectorSize];
  if (!contains(io.size, sector * mbr::kSectorSize, sizeof bytes)) return kErrSectorNotFound;
  int rc = io.read(io, sector * mbr::kSectorSize, bytes, sizeof bytes);
  if (rc != kOk) return kErrReadFault;
  ByteView view(memoryBytes(bytes, sizeof bytes));
  return readPartitionTable(view, 0, table) ? kOk : kErrReadFault;
}

// An entry's partition, relative to base, cut to the image.
int placePartition(const ImageIo& io, uint64_t base, const PartitionEntry& entry,
                   VolumeLocation* out) {
  uint64_t imageSectors = io.size / mbr::kSectorSize;
  uint64_t start = base + entry.firstSector;
  if (entry.firstSector == 0 || entry.sectorCount == 0) return kErrFileNotFound;
  if (start >= imageSectors) return kErrSectorNotFound;
  out->firstSector = start;
  out->sectorCount = entry.sectorCount < imageSectors - start ? entry.sectorCount
                                                              : imageSectors - start;
  return kOk;
}

// Logical partition number (5 = the first) along the extended chain.  Each
// extended boot record holds one logical partition (relative to itself)
// and the link to the next record (relative to the extended partition);
// records without a partition take no number.
int logicalPartition(const ImageIo& io, const PartitionEntry& extended, int number,
                     VolumeLocation* out) {
  uint64_t extendedStart = extended.firstSector;
  uint64_t record = extendedStart;
  int next = 5;
  for (int link = 0; link < detail::kMaxChainedPartitions; ++link) {
    PartitionTable table;
    int rc = readImageSector(io, record, &table);
    if (rc != kOk) return rc == kErrSectorNotFound ? kErrFileNotFound : rc;
    if (!table.signature) return kErrFileNotFound;
    const PartitionEntry& logical = table.entries[0];
    if (logical.type != 0 && !isExtendedPartition(logical.type) && logical.sectorCount != 0) {
      if (next == number) return placePartition(io, record, logical, out);
      ++next;
    }
    const PartitionEntry& onward = table.entries[1];
    if (!isExtendedPartition(onward.type) || onward.firstSector == 0) return kErrFileNotFound;
    record = extendedStart + onward.firstSector;
  }
  return kErrFileNotFound;
}

}  // namespace

int locateVolume(const ImageIo& io, int partition, VolumeLocation* out) {
  if (partition == 0) {
    *out = VolumeLocation{0, io.size / mbr::kSectorSize};
    return kOk;
  }
  if (partition < 0) return kErrFileNotFound;
  PartitionTable table;
  int rc = readImageSector(io, 0, &table);
  if (rc == kErrSectorNotFound) return kErrNotDosDisk;
  if (rc != kOk) return rc;
  if (!table.signature) return kErrNotDosDisk;
  if (partition <= mbr::kEntries) {
    const PartitionEntry& entry = table.entries[partition - 1];
    if (entry.type == 0 || isExtendedPartition(entry.type)) return kErrFileNotFound;
    return placePartition(io, 0, entry, out);
  }
  for (const PartitionEntry& entry : table.entries) {
    if (isExtendedPartition(entry.type) && entry.firstSector != 0) {
      return logicalPartition(io, entry, partition, out);
    }
  }
  return kErrFileNotFound;
}

}  // namespace host::fat
