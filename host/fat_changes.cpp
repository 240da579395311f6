// Changes to entries: new files and directories, deletion, renaming and
// moving, attributes, stamps, and sectors of the reserved area.  Each
// change ends with a commit; the order of its steps is the one that keeps
// the file system consistent between them:
//   new entry:  its cluster (a directory's) made and chained first, then the entry;
//   delete:     long names, then the entry marked free, then the chain freed;
//   move:       the new entry, then a directory's "..", then the old entry freed
//               (a break leaves two names for one file, never none).
#include <algorithm>
#include <cstring>

#include "host/fat_internal.h"

namespace host::fat {
namespace {

using detail::Located;
using detail::State;

constexpr uint8_t kSettableAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

int mayWrite(const State& s) {
  return s.info.writable ? kOk : kErrWriteProtect;
}

DirectoryEntry freshEntry(const uint8_t* name, uint8_t attributes, uint32_t cluster) {
  DirectoryEntry d;
  std::memcpy(d.name, name, sizeof d.name);
  d.attributes = attributes;
  detail::stampNow(&d.writeDate, &d.writeTime);
  d.createdDate = d.accessedDate = d.writeDate;
  d.createdTime = d.writeTime;
  detail::setFirstCluster(&d, cluster);
  return d;
}

// The slot and short name for a new entry at path.
int prepareNew(State& s, const char* path, Located* where, uint8_t* name, Entry* slot) {
  if (int rc = mayWrite(s); rc != kOk) return rc;
  if (int rc = detail::locate(s, path, where); rc != kOk) return rc;
  if (where->exists) return where->entry.root ? kErrAccessDenied : kErrFileExists;
  if (!detail::encodeShortName(where->name, name)) return kErrInvalidName;
  return detail::freeSlot(s, detail::directoryOf(s, where->parent), slot);
}

// Writes the entry into its slot and describes it there.
int placeEntry(State& s, Entry* slot, const DirectoryEntry& d) {
  detail::forgetListings(s);
  if (int rc = detail::writeEntry(s, *slot, d); rc != kOk) return rc;
  uint8_t bytes[fatdir::kEntrySize];
  encodeDirectoryEntry(d, bytes);
  detail::decodeEntry(s, bytes, slot);
  return detail::commit(s);
}

// A new directory's first cluster: "." and ".." and free slots, written
// while the cluster is free, then ended as a chain in every FAT copy.
int makeDirectoryCluster(State& s, uint32_t parent, uint32_t* made) {
  std::vector<uint32_t> cluster;
  if (int rc = detail::findFreeClusters(s, 1, &cluster); rc != kOk) return rc;
  std::vector<uint8_t> bytes(s.layout.clusterBytes, 0);
  static const uint8_t kDot[] = ".          ";
  static const uint8_t kDotDot[] = "..         ";
  encodeDirectoryEntry(freshEntry(kDot, kAttrDirectory, cluster[0]), bytes.data());
  // ".." of a directory in the root holds 0, on FAT32 too.
  uint32_t up = parent == detail::rootDirectory(s) ? 0 : parent;
  encodeDirectoryEntry(freshEntry(kDotDot, kAttrDirectory, up), bytes.data() + fatdir::kEntrySize);
  int rc = detail::writeVolume(s, detail::clusterOffset(s, cluster[0]), bytes.data(), bytes.size());
  if (rc == kOk) rc = detail::commit(s);
  if (rc == kOk) rc = detail::chainClusters(s, cluster);
  if (rc == kOk) rc = detail::commit(s);
  if (rc != kOk) return rc;
  detail::freeCountChanged(s, -1);
  *made = cluster[0];
  return detail::writeFsInfo(s);
}

// Points the ".." entry of the directory at cluster first to parent.
int repointParent(State& s, uint32_t first, uint32_t parent) {
  detail::DirectoryReader reader(s, first);
  detail::Slot slot;
  for (int i = 0; i < 2; ++i) {
    if (int rc = reader.next(&slot); rc != kOk) return rc;
  }
  if (std::memcmp(slot.bytes, "..         ", fatdir::kNameLength) != 0) return kOk;
  ByteView view(memoryBytes(slot.bytes, fatdir::kEntrySize));
  DirectoryEntry d;
  readDirectoryEntry(view, 0, &d);
  detail::setFirstCluster(&d, parent == detail::rootDirectory(s) ? 0 : parent);
  Entry where;
  where.offset = slot.offset;
  int rc = detail::writeEntry(s, where, d);
  return rc == kOk ? detail::commit(s) : rc;
}

// An existing entry that may be changed (not the root), and its stored
// bytes when stored is given.
int changeable(State& s, const char* path, Entry* out, DirectoryEntry* stored = nullptr) {
  if (int rc = mayWrite(s); rc != kOk) return rc;
  if (int rc = detail::lookupEntry(s, path, out); rc != kOk) return rc;
  if (out->root) return kErrAccessDenied;
  return stored != nullptr ? detail::readStoredEntry(s, *out, stored) : kOk;
}

int rewriteEntry(State& s, const Entry& e, const DirectoryEntry& d) {
  detail::forgetListings(s);
  int rc = detail::writeEntry(s, e, d);
  return rc == kOk ? detail::commit(s) : rc;
}

}  // namespace

int Volume::create(const char* path, uint8_t attributes, OpenFile* out) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  Located where;
  uint8_t name[fatdir::kNameLength];
  Entry slot;
  if (int rc = prepareNew(s, path, &where, name, &slot); rc != kOk) return rc;
  uint8_t kept = static_cast<uint8_t>((attributes & kSettableAttributes) | kAttrArchive);
  if (int rc = placeEntry(s, &slot, freshEntry(name, kept, 0)); rc != kOk) return rc;
  *out = OpenFile{};
  out->entry = slot;
  out->writable = true;
  return kOk;
}

int Volume::makeDirectory(const char* path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  Located where;
  uint8_t name[fatdir::kNameLength];
  Entry slot;
  int rc = prepareNew(s, path, &where, name, &slot);
  if (rc == kErrFileExists) return kErrAccessDenied;
  if (rc != kOk) return rc;
  uint32_t cluster = 0;
  rc = makeDirectoryCluster(s, detail::directoryOf(s, where.parent), &cluster);
  return rc == kOk ? placeEntry(s, &slot, freshEntry(name, kAttrDirectory, cluster)) : rc;
}

int Volume::remove(const char* path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  Entry e;
  if (int rc = changeable(s, path, &e); rc != kOk) return rc;
  if ((e.attributes & (kAttrDirectory | kAttrReadOnly)) != 0) return kErrAccessDenied;
  int rc = detail::markDeleted(s, e);
  if (rc != kOk || e.firstCluster == 0) return rc;
  rc = detail::freeChain(s, e.firstCluster);
  if (rc == kOk) rc = detail::commit(s);
  if (rc == kOk) rc = detail::writeFsInfo(s);
  return rc == kOk ? detail::commit(s) : rc;
}

int Volume::rename(const char* from, const char* to) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  Entry source;
  DirectoryEntry d;
  if (int rc = changeable(s, from, &source, &d); rc != kOk) return rc;
  Located target;
  if (int rc = detail::locate(s, to, &target); rc != kOk) return rc;
  if (target.exists) return target.entry.offset == source.offset ? kOk : kErrAccessDenied;
  if (!detail::encodeShortName(target.name, d.name)) return kErrInvalidName;
  uint32_t toDirectory = detail::directoryOf(s, target.parent);
  bool directory = (source.attributes & kAttrDirectory) != 0;
  const std::vector<uint32_t>& above = target.ancestors;
  if (directory && (toDirectory == source.firstCluster ||
                    std::find(above.begin(), above.end(), source.firstCluster) != above.end())) {
    return kErrAccessDenied;
  }
  detail::forgetListings(s);
  if (toDirectory == source.directoryCluster) {
    int rc = detail::markLongNamesDeleted(s, source);
    if (rc == kOk) rc = detail::commit(s);
    return rc == kOk ? rewriteEntry(s, source, d) : rc;
  }
  Entry slot;
  int rc = detail::freeSlot(s, toDirectory, &slot);
  if (rc == kOk) rc = rewriteEntry(s, slot, d);
  if (rc == kOk && directory) rc = repointParent(s, source.firstCluster, toDirectory);
  if (rc == kOk) rc = detail::markDeleted(s, source);
  return rc;
}

int Volume::setAttributes(const char* path, uint8_t attributes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  Entry e;
  DirectoryEntry d;
  if (int rc = changeable(s, path, &e, &d); rc != kOk) return rc;
  d.attributes = static_cast<uint8_t>((d.attributes & ~kSettableAttributes) |
                                      (attributes & kSettableAttributes));
  return rewriteEntry(s, e, d);
}

int Volume::setStamps(const char* path, const FileTime& lastWrite, const FileTime& lastAccess) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  Entry e;
  DirectoryEntry d;
  if (int rc = changeable(s, path, &e, &d); rc != kOk) return rc;
  uint16_t date = 0, time = 0;
  if (lastWrite.year != 0 && !encodeDosStamp(lastWrite, &d.writeDate, &d.writeTime)) {
    return kErrInvalidParameter;
  }
  if (lastAccess.year != 0) {
    if (!encodeDosStamp(lastAccess, &date, &time)) return kErrInvalidParameter;
    d.accessedDate = date;
  }
  return rewriteEntry(s, e, d);
}

int Volume::writeSector(uint64_t sector, const uint8_t* data) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  if (!s.bootRepairable || sector != 0) {
    if (int rc = mayWrite(s); rc != kOk) return rc;
  }
  uint64_t reserved = uint64_t{s.layout.reservedSectors} * s.layout.bytesPerSector;
  if (sector >= reserved / detail::kImageSector) return kErrAccessDenied;
  detail::Layout layout;
  if (sector == 0 && (!detail::layoutOfBootSector(data, detail::kImageSector, &layout) ||
                      !(layout == s.layout))) {
    return kErrAccessDenied;
  }
  int rc = detail::writeVolume(s, sector * detail::kImageSector, data, detail::kImageSector);
  return rc == kOk ? detail::commit(s) : rc;
}

}  // namespace host::fat
