// File contents: opened after a check of the chain, read and written
// through runs of adjacent clusters, grown and cut in the order that keeps
// the file system consistent (host/README.md, "FAT volumes"):
//   grow:  new clusters chained in every FAT copy (not yet reachable), then
//          linked to the file, then the data written, then the entry's size;
//   shrink: the entry's size first, then the chain cut and the rest freed.
// A break leaves at worst a chain longer than its file, never a file that
// reaches free or foreign clusters.
#include <algorithm>

#include "host/fat_internal.h"

namespace host::fat {
namespace {

using detail::State;

constexpr size_t kZeroChunk = 4096;

uint32_t clustersFor(const State& s, uint64_t size) {
  return static_cast<uint32_t>((size + s.layout.clusterBytes - 1) / s.layout.clusterBytes);
}

// A chain that reads the whole file: well formed (it ends, without a loop)
// and long enough for its size.
int checkFileChain(State& s, const Entry& e) {
  if (e.size == 0) return kOk;
  uint32_t length = 0;
  detail::ChainEnd end = detail::walkChain(s, e.firstCluster, &length,
                                           [](uint32_t) { return true; });
  return end == detail::ChainEnd::kEnd && length >= clustersFor(s, e.size) ? kOk : kErrReadFault;
}

int openEntry(State& s, const Entry& e, bool forWriting, OpenFile* out) {
  if (e.root || (e.attributes & (kAttrDirectory | kAttrVolumeLabel)) != 0) return kErrAccessDenied;
  if (forWriting && !s.info.writable) return kErrWriteProtect;
  if (forWriting && (e.attributes & kAttrReadOnly) != 0) return kErrAccessDenied;
  if (int rc = checkFileChain(s, e); rc != kOk) return rc;
  *out = OpenFile{};
  out->entry = e;
  out->writable = forWriting;
  return kOk;
}

// Puts the file's cursor on its cluster number index.
int seekCluster(State& s, OpenFile& f, uint32_t index) {
  if (f.cursorCluster == 0 || f.cursorIndex > index) {
    f.cursorIndex = 0;
    f.cursorCluster = f.entry.firstCluster;
  }
  if (!detail::validCluster(s, f.cursorCluster)) return kErrReadFault;
  while (f.cursorIndex < index) {
    uint32_t next = 0;
    if (detail::fatGet(s, f.cursorCluster, &next) != kOk ||
        detail::classify(s, next) != detail::Link::kNext) {
      return kErrReadFault;
    }
    f.cursorCluster = next;
    ++f.cursorIndex;
  }
  return kOk;
}

// Reads into `into`, or writes from `from`, length bytes at offset of a
// file whose chain covers them: one transfer per run of adjacent clusters.
int transfer(State& s, OpenFile& f, uint64_t offset, size_t length, uint8_t* into,
             const uint8_t* from) {
  const uint32_t clusterBytes = s.layout.clusterBytes;
  while (length > 0) {
    if (int rc = seekCluster(s, f, static_cast<uint32_t>(offset / clusterBytes)); rc != kOk) {
      return rc;
    }
    uint64_t within = offset % clusterBytes;
    uint64_t run = clusterBytes - within;
    uint32_t first = f.cursorCluster;
    while (run < length) {
      uint32_t next = 0;
      if (detail::fatGet(s, f.cursorCluster, &next) != kOk || next != f.cursorCluster + 1 ||
          detail::classify(s, next) != detail::Link::kNext) {
        break;
      }
      f.cursorCluster = next;
      ++f.cursorIndex;
      run += clusterBytes;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(run, length));
    uint64_t at = detail::clusterOffset(s, first) + within;
    int rc = into != nullptr ? detail::readVolume(s, at, into, n)
                             : detail::writeVolume(s, at, from, n);
    if (rc != kOk) return rc;
    offset += n;
    length -= n;
    if (into != nullptr) into += n;
    if (from != nullptr) from += n;
  }
  return kOk;
}

// The stored entry of an open file, refused when it is no longer the
// file that was opened (deleted or moved through another handle).
int storedEntry(State& s, const OpenFile& f, DirectoryEntry* out) {
  if (int rc = detail::readStoredEntry(s, f.entry, out); rc != kOk) return rc;
  uint32_t high = s.layout.type == FatType::kFat32 ? out->clusterHigh : 0;
  bool same = out->name[0] != fatdir::kDeleted && out->fileSize == f.entry.size &&
              (high << 16 | out->clusterLow) == f.entry.firstCluster;
  return same ? kOk : kErrAccessDenied;
}

// Writes the entry back and takes it into the handle (its place kept).
int storeEntry(State& s, OpenFile& f, const DirectoryEntry& d) {
  detail::forgetListings(s);
  if (int rc = detail::writeEntry(s, f.entry, d); rc != kOk) return rc;
  uint8_t bytes[fatdir::kEntrySize];
  encodeDirectoryEntry(d, bytes);
  Entry updated = f.entry;
  detail::decodeEntry(s, bytes, &updated);
  f.entry = updated;
  return detail::commit(s);
}

// A written file's entry: its archive bit, and stamped now.
void markWritten(DirectoryEntry* d) {
  d->attributes |= kAttrArchive;
  detail::stampNow(&d->writeDate, &d->writeTime);
  d->accessedDate = d->writeDate;
}

// The entry after data was written: its new size, archive bit and stamps.
int finishWrite(State& s, OpenFile& f, uint64_t size) {
  DirectoryEntry d;
  if (int rc = storedEntry(s, f, &d); rc != kOk) return rc;
  d.fileSize = static_cast<uint32_t>(size);
  markWritten(&d);
  return storeEntry(s, f, d);
}

// Gives the file a chain of needed clusters (see the order above).
int ensureClusters(State& s, OpenFile& f, uint32_t needed) {
  uint32_t have = clustersFor(s, f.entry.size);
  if (needed <= have) return kOk;
  std::vector<uint32_t> added;
  int rc = detail::findFreeClusters(s, needed - have, &added);
  if (rc == kOk) rc = detail::chainClusters(s, added);
  if (rc == kOk) rc = detail::commit(s);
  if (rc != kOk) return rc;
  detail::freeCountChanged(s, -static_cast<int64_t>(added.size()));
  if (have == 0) {
    DirectoryEntry d;
    rc = storedEntry(s, f, &d);
    if (rc != kOk) return rc;
    detail::setFirstCluster(&d, added[0]);
    rc = storeEntry(s, f, d);
  } else {
    rc = seekCluster(s, f, have - 1);
    if (rc == kOk) rc = detail::fatSet(s, f.cursorCluster, added[0]);
    if (rc == kOk) rc = detail::commit(s);
  }
  if (rc == kOk) rc = detail::writeFsInfo(s);
  return rc;
}

int zeroFill(State& s, OpenFile& f, uint64_t from, uint64_t to) {
  static const uint8_t kZeros[kZeroChunk] = {};
  while (from < to) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, kZeroChunk));
    if (int rc = transfer(s, f, from, n, nullptr, kZeros); rc != kOk) return rc;
    from += n;
  }
  return kOk;
}

int writable(const State& s, const OpenFile& f) {
  if (!s.info.writable) return kErrWriteProtect;
  return f.writable ? kOk : kErrAccessDenied;
}

// Cuts the file to size: the entry first, then the chain's end, then the
// clusters past it freed.
int shrink(State& s, OpenFile& f, uint64_t size) {
  uint32_t keep = clustersFor(s, size);
  uint32_t have = clustersFor(s, f.entry.size);
  uint32_t first = f.entry.firstCluster;
  DirectoryEntry d;
  if (int rc = storedEntry(s, f, &d); rc != kOk) return rc;
  d.fileSize = static_cast<uint32_t>(size);
  if (keep == 0) detail::setFirstCluster(&d, 0);
  markWritten(&d);
  if (int rc = storeEntry(s, f, d); rc != kOk) return rc;
  if (have <= keep) return kOk;
  uint32_t rest = first;
  if (keep > 0) {
    f.cursorCluster = 0;
    int rc = seekCluster(s, f, keep - 1);
    if (rc == kOk) rc = detail::fatGet(s, f.cursorCluster, &rest);
    if (rc == kOk) rc = detail::fatSet(s, f.cursorCluster, detail::endOfChain(s));
    if (rc == kOk) rc = detail::commit(s);
    if (rc != kOk) return rc;
  }
  f.cursorCluster = 0;
  int rc = detail::freeChain(s, rest);
  if (rc == kOk) rc = detail::commit(s);
  if (rc == kOk) rc = detail::writeFsInfo(s);
  return rc == kOk ? detail::commit(s) : rc;
}

}  // namespace

int Volume::open(const char* path, bool forWriting, OpenFile* out) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  Entry e;
  if (int rc = detail::lookupEntry(*state_, path, &e); rc != kOk) return rc;
  return openEntry(*state_, e, forWriting, out);
}

int Volume::open(const Entry& entry, bool forWriting, OpenFile* out) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return openEntry(*state_, entry, forWriting, out);
}

int Volume::read(OpenFile& file, uint64_t offset, uint8_t* out, size_t length, size_t* got) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  *got = 0;
  if (offset >= file.entry.size) return kOk;
  size_t n = static_cast<size_t>(std::min<uint64_t>(length, file.entry.size - offset));
  if (int rc = transfer(*state_, file, offset, n, out, nullptr); rc != kOk) return rc;
  *got = n;
  return kOk;
}

int Volume::write(OpenFile& file, uint64_t offset, const uint8_t* data, size_t length,
                  size_t* written) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  *written = 0;
  if (int rc = writable(s, file); rc != kOk) return rc;
  if (length == 0) return kOk;
  if (offset > detail::kMaxFileSize || length > detail::kMaxFileSize - offset) {
    return kErrWriteFault;
  }
  uint64_t oldSize = file.entry.size;
  uint64_t size = std::max<uint64_t>(oldSize, offset + length);
  int rc = ensureClusters(s, file, clustersFor(s, size));
  if (rc == kOk && offset > oldSize) rc = zeroFill(s, file, oldSize, offset);
  if (rc == kOk) rc = transfer(s, file, offset, length, nullptr, data);
  if (rc == kOk) rc = detail::commit(s);  // the data, before the size that shows it
  if (rc == kOk) rc = finishWrite(s, file, size);
  if (rc == kOk) *written = length;
  return rc;
}

int Volume::resize(OpenFile& file, uint64_t size) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  if (int rc = writable(s, file); rc != kOk) return rc;
  if (size > detail::kMaxFileSize) return kErrWriteFault;
  uint64_t oldSize = file.entry.size;
  if (size < oldSize) return shrink(s, file, size);
  int rc = ensureClusters(s, file, clustersFor(s, size));
  if (rc == kOk) rc = zeroFill(s, file, oldSize, size);
  if (rc == kOk) rc = detail::commit(s);
  return rc == kOk ? finishWrite(s, file, size) : rc;
}

}  // namespace host::fat
