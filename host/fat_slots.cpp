// Directory entries written in place: an entry's 32 bytes, entries marked
// free (long names before the short entry), and free slots for new
// entries, a cluster directory grown by a zeroed cluster when it is full.
#include "host/fat_internal.h"

namespace host::fat::detail {

void stampNow(uint16_t* date, uint16_t* time) {
  if (!encodeDosStamp(host::detail::toFileTime(wallClock()), date, time)) {
    *date = 1 << 5 | 1;  // 1980-01-01
    *time = 0;
  }
}

int writeEntry(State& s, const Entry& where, const DirectoryEntry& entry) {
  uint8_t bytes[fatdir::kEntrySize];
  encodeDirectoryEntry(entry, bytes);
  return writeVolume(s, where.offset - s.base, bytes, sizeof bytes);
}

int readStoredEntry(State& s, const Entry& where, DirectoryEntry* out) {
  uint8_t bytes[fatdir::kEntrySize];
  if (int rc = readVolume(s, where.offset - s.base, bytes, sizeof bytes); rc != kOk) return rc;
  ByteView view(memoryBytes(bytes, sizeof bytes));
  return readDirectoryEntry(view, 0, out) ? kOk : kErrReadFault;
}

namespace {

int markSlotFree(State& s, uint64_t imageOffset) {
  const uint8_t deleted = fatdir::kDeleted;
  return writeVolume(s, imageOffset - s.base, &deleted, 1);
}

}  // namespace

int markLongNamesDeleted(State& s, const Entry& entry) {
  if (entry.longNameEntries == 0 || entry.index < entry.longNameEntries) return kOk;
  uint32_t first = entry.index - entry.longNameEntries;
  DirectoryReader reader(s, entry.directoryCluster);
  for (;;) {
    Slot slot;
    if (int rc = reader.next(&slot); rc != kOk) return rc;
    if (slot.index >= entry.index) break;
    if (slot.index < first) continue;
    if (int rc = markSlotFree(s, slot.offset); rc != kOk) return rc;
  }
  return kOk;
}

int markDeleted(State& s, const Entry& entry) {
  forgetListings(s);
  if (int rc = markLongNamesDeleted(s, entry); rc != kOk) return rc;
  if (int rc = commit(s); rc != kOk) return rc;
  if (int rc = markSlotFree(s, entry.offset); rc != kOk) return rc;
  return commit(s);
}

namespace {

// Grows a cluster directory whose last cluster is last by one zeroed
// cluster: the cluster is zeroed while free, ends a chain in every FAT
// copy, and only then is linked to the directory.
int growDirectory(State& s, uint32_t last, uint32_t* added) {
  std::vector<uint32_t> cluster;
  if (int rc = findFreeClusters(s, 1, &cluster); rc != kOk) return rc;
  std::vector<uint8_t> zeros(s.layout.clusterBytes, 0);
  int rc = writeVolume(s, clusterOffset(s, cluster[0]), zeros.data(), zeros.size());
  if (rc == kOk) rc = commit(s);
  if (rc == kOk) rc = chainClusters(s, cluster);
  if (rc == kOk) rc = commit(s);
  if (rc == kOk) rc = fatSet(s, last, cluster[0]);
  if (rc == kOk) rc = commit(s);
  if (rc != kOk) return rc;
  freeCountChanged(s, -1);
  *added = cluster[0];
  return writeFsInfo(s);
}

}  // namespace

int freeSlot(State& s, uint32_t directory, Entry* where) {
  DirectoryReader reader(s, directory);
  bool afterLongName = false;
  uint32_t count = 0;
  for (;;) {
    Slot slot;
    int rc = reader.next(&slot);
    if (rc == kErrNoMoreFiles) break;
    if (rc != kOk) return rc;
    count = slot.index + 1;
    uint8_t lead = slot.bytes[0];
    // A free slot right after a long name would inherit it.
    bool usable = lead == fatdir::kEnd || (lead == fatdir::kDeleted && !afterLongName);
    afterLongName = lead != fatdir::kDeleted && isLongNameEntry(slot.bytes[fatdir::kAttributes]);
    if (!usable) continue;
    where->directoryCluster = directory;
    where->index = slot.index;
    where->offset = slot.offset;
    if (lead != fatdir::kEnd) return kOk;
    // Taking the end marker's slot: the slot after it must end the
    // directory in its place (whatever lies past an end marker is unused).
    Slot following;
    rc = reader.next(&following);
    if (rc == kErrNoMoreFiles || (rc == kOk && following.bytes[0] == fatdir::kEnd)) return kOk;
    if (rc != kOk) return rc;
    const uint8_t end = fatdir::kEnd;
    rc = writeVolume(s, following.offset - s.base, &end, 1);
    return rc == kOk ? commit(s) : rc;
  }
  bool fixedRoot = s.layout.type != FatType::kFat32 && directory == 0;
  uint32_t slots = s.layout.clusterBytes / fatdir::kEntrySize;
  if (fixedRoot || count + slots > kMaxDirectoryEntries) return kErrAccessDenied;
  uint32_t added = 0;
  if (int rc = growDirectory(s, reader.lastCluster(), &added); rc != kOk) return rc;
  forgetListings(s);
  where->directoryCluster = directory;
  where->index = count;
  where->offset = s.base + clusterOffset(s, added);
  return kOk;
}

}  // namespace host::fat::detail
