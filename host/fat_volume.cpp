// Mounting a FAT volume and the calls that read it: the layout from the
// boot sector (or a classic diskette by the image's size), the mount
// check, listings, lookups, free space and sectors.
#include <algorithm>
#include <cstring>

#include "host/fat_internal.h"

namespace host::fat {
namespace detail {

int readVolume(State& s, uint64_t offset, uint8_t* out, size_t length) {
  // Offsets are relative to the volume, so the bounds check uses volumeBytes and the partition's
  // base is added only for the image call.
  if (!contains(s.volumeBytes, offset, length)) return kErrReadFault;
  return s.io.read(s.io, s.base + offset, out, length) == kOk ? kOk : kErrReadFault;
}

int writeVolume(State& s, uint64_t offset, const uint8_t* data, size_t length) {
  // An image opened without a write callback reads as write-protected.
  if (s.io.write == nullptr) return kErrWriteProtect;
  if (!contains(s.volumeBytes, offset, length)) return kErrWriteFault;
  return s.io.write(s.io, s.base + offset, data, length) == kOk ? kOk : kErrWriteFault;
}

}  // namespace detail

namespace {

using detail::Layout;
using detail::State;

struct DamageText {
  Damage damage;
  const char* text;
};

// The entries are indexed by their Damage value; the static_assert below enforces the order.
constexpr DamageText kDamageTexts[] = {
    {Damage::kNone, "no damage"},
    {Damage::kVolumeBeyondImage, "the volume is larger than its image"},
    {Damage::kFatTooShort, "the FAT is shorter than the volume"},
    {Damage::kFatCopiesDiffer, "the FAT copies differ"},
    {Damage::kBrokenChain, "a cluster chain leads to a free, bad or missing cluster"},
    {Damage::kLoopingChain, "a cluster chain loops"},
    {Damage::kCrossLinked, "cross-linked clusters"},
    {Damage::kShortChain, "a cluster chain is shorter than its file"},
    {Damage::kLongChain, "a cluster chain is longer than its file"},
    {Damage::kDamagedName, "a damaged short name"},
    {Damage::kDirectoryTooLarge, "a directory holds more than 65536 entries"},
    {Damage::kNoParameterBlock, "the boot sector holds no parameter block"},
};

constexpr bool damageTextsInOrder() {
  for (size_t i = 0; i < sizeof kDamageTexts / sizeof kDamageTexts[0]; ++i) {
    if (static_cast<size_t>(kDamageTexts[i].damage) != i) return false;
  }
  return true;
}
static_assert(damageTextsInOrder(), "damage texts by Damage value");

// Entries a FAT copy of fatBytes holds (0 and 1 included).
uint64_t fatCapacity(FatType type, uint64_t fatBytes) {
  switch (type) {
    // A FAT12 entry takes 1.5 bytes, so 9 bytes hold 6 entries.
    case FatType::kFat12: return fatBytes * 2 / 3;
    case FatType::kFat16: return fatBytes / 2;
    case FatType::kFat32: break;
  }
  return fatBytes / 4;
}

uint64_t fatBytesFor(FatType type, uint64_t entries) {
  switch (type) {
    // The result rounds up to whole bytes: 5 entries need 7.5 bytes, which gives (15 + 1) / 2 = 8.
    case FatType::kFat12: return (entries * 3 + 1) / 2;
    case FatType::kFat16: return entries * 2;
    case FatType::kFat32: break;
  }
  return entries * 4;
}

// The layout from the boot sector, or from the image's size for a whole
// image whose boot sector describes none.
int findLayout(State& s, bool wholeImage) {
  uint8_t boot[detail::kImageSector * 2] = {};
  // The second sector is needed only by the size-based fallback. A volume smaller than two sectors
  // gets only what it holds.
  size_t have = static_cast<size_t>(std::min<uint64_t>(sizeof boot, s.volumeBytes));
  if (have < detail::kImageSector || detail::readVolume(s, 0, boot, have) != kOk) {
    return kErrNotDosDisk;
  }
  if (detail::layoutOfBootSector(boot, detail::kImageSector, &s.layout)) {
    ByteView view(memoryBytes(boot, detail::kImageSector));
    BootParameterBlock block;
    readBootParameterBlock(view, 0, &block);
    s.info.serial = block.volumeId;
    return kOk;
  }
  // The geometry fallback is tried only for a whole image when both sectors could be read.
  if (wholeImage && have == sizeof boot &&
      detail::diskLayoutBySize(boot + detail::kImageSector, s.io.size, s.volumeBytes, &s.layout)) {
    s.info.fromGeometry = true;
    return kOk;
  }
  return kErrNotDosDisk;
}

// What the layout lets chains use, and the damage visible from it alone.
void settleLimits(State& s) {
  const Layout& l = s.layout;
  uint64_t capacity = fatCapacity(l.type, l.fatBytes);
  // The highest cluster number is clusterCount + 1, and the FAT needs one more entry than that,
  // counting entries 0 and 1.
  uint64_t highest = uint64_t{l.clusterCount} + 1;
  if (capacity < highest + 1) {
    s.info.damage = Damage::kFatTooShort;
    // With a 9-byte FAT12 table the capacity is 6, so clusters are capped at 5. With a capacity of
    // 2 or less, maxCluster becomes 1 and no cluster is valid.
    highest = capacity > 2 ? capacity - 1 : 1;
  }
  s.maxCluster = static_cast<uint32_t>(highest);
  // The FAT is read only this far, through blockAt.
  s.fatUsedBytes = fatBytesFor(l.type, highest + 1);
  // kFatTooShort takes precedence, because only the first damage found is recorded.
  if (l.totalBytes > s.volumeBytes && s.info.damage == Damage::kNone) {
    s.info.damage = Damage::kVolumeBeyondImage;
  }
  // On FAT32, bit 7 of the extended flags turns mirroring off, and the low four bits select the
  // FAT copy that is in use.
  if (l.type == FatType::kFat32 && (l.extFlags & 0x80) != 0) {
    s.activeFat = l.extFlags & 0x0F;
    s.mirrored = false;
  }
}

void readLabel(State& s) {
  const std::vector<Entry>* root = nullptr;
  detail::listDirectory(s, detail::rootDirectory(s), &root);
  // The first entry that has the label bit and no directory bit supplies the label.
  for (const Entry& e : *root) {
    if ((e.attributes & kAttrVolumeLabel) != 0 && (e.attributes & kAttrDirectory) == 0) {
      std::memcpy(s.info.label, e.name, sizeof s.info.label);
      return;
    }
  }
}

void describe(State& s) {
  VolumeInfo& i = s.info;
  i.type = s.layout.type;
  i.bytesPerSector = s.layout.bytesPerSector;
  i.sectorsPerCluster = s.layout.sectorsPerCluster;
  // The count follows the capped maxCluster, so a short FAT reports fewer clusters than the boot
  // sector claims.
  i.clusterCount = s.maxCluster - 1;
  i.media = s.layout.media;
}

}  // namespace

const char* damageText(Damage damage) {
  size_t i = static_cast<size_t>(damage);
  return i < sizeof kDamageTexts / sizeof kDamageTexts[0] ? kDamageTexts[i].text : "damage";
}

Volume::Volume(std::unique_ptr<State> state) : state_(std::move(state)) {}
Volume::~Volume() = default;

int Volume::mount(const ImageIo& io, int partition, bool writable, std::unique_ptr<Volume>* out) {
  auto s = std::make_unique<State>();
  s->io = io;
  if (int rc = locateVolume(io, partition, &s->info.location); rc != kOk) return rc;
  // The location is given in 512-byte image sectors, whatever the file system's sector size.
  // Partition 0 spans the whole image.
  s->base = s->info.location.firstSector * detail::kImageSector;
  s->volumeBytes = partition == 0 ? io.size : s->info.location.sectorCount * detail::kImageSector;
  if (int rc = findLayout(*s, partition == 0); rc != kOk) return rc;
  settleLimits(*s);
  describe(*s);
  readLabel(*s);
  // The full check runs only for a writable mount on a writable image whose layout showed no
  // damage. Otherwise writable stays false.
  if (writable && io.write != nullptr && s->info.damage == Damage::kNone) {
    Damage found = Damage::kNone;
    int rc = detail::checkFileSystem(*s, &found);
    if (rc != kOk) return rc;
    // A layout taken from the image's size leaves the volume read-only. Only the boot sector may
    // then be written, to repair it.
    if (found == Damage::kNone && s->info.fromGeometry) found = Damage::kNoParameterBlock;
    s->info.damage = found;
    s->info.writable = found == Damage::kNone;
    s->bootRepairable = found == Damage::kNoParameterBlock;
  }
  out->reset(new Volume(std::move(s)));
  return kOk;
}

const VolumeInfo& Volume::info() const {
  return state_->info;
}

int Volume::lookup(const char* path, Entry* out) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return detail::lookupEntry(*state_, path, out);
}

int Volume::list(const char* path, std::vector<Entry>* out) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  out->clear();
  detail::Located where;
  if (int rc = detail::locate(s, path, &where); rc != kOk) return rc;
  if (!where.exists || (where.entry.attributes & kAttrDirectory) == 0) return kErrPathNotFound;
  // A subdirectory that leads back to its parent or to an ancestor is refused. The parent then
  // joins the ancestors, so each listed entry is checked against the whole path.
  if (!where.entry.root) {
    uint32_t parent = detail::directoryOf(s, where.parent);
    if (detail::loopsBack(s, where.entry, parent, where.ancestors)) return kErrReadFault;
    where.ancestors.push_back(parent);
  }
  uint32_t directory = detail::directoryOf(s, where.entry);
  const std::vector<Entry>* listing = nullptr;
  int rc = detail::listDirectory(s, directory, &listing);
  *out = *listing;
  for (Entry& e : *out) e.loops = detail::loopsBack(s, e, directory, where.ancestors);
  return rc;
}

int Volume::freeClusters(uint32_t* out) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return detail::countFreeClusters(*state_, out);
}

int Volume::readSectors(uint64_t sector, uint32_t count, uint8_t* out) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  uint64_t length = uint64_t{count} * detail::kImageSector;
  // The sector is checked against the volume's sector count before it is multiplied by 512, so a
  // huge sector number cannot wrap the byte offset.
  if (sector > s.volumeBytes / detail::kImageSector ||
      !contains(s.volumeBytes, sector * detail::kImageSector, length)) {
    return kErrSectorNotFound;
  }
  return detail::readVolume(s, sector * detail::kImageSector, out, static_cast<size_t>(length));
}

}  // namespace host::fat
