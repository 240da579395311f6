// Directories: their slots in order (the fixed FAT12/16 root or a cluster
// chain), entries decoded with the names DOS shows, listings, and paths
// looked up from the root with a check against directory loops.
#include <algorithm>
#include <cstring>

#include "host/fat_internal.h"

namespace host::fat::detail {
namespace {

// Bytes DOS never writes in a short name (besides controls and lower case).
constexpr char kForbiddenInShortNames[] = "\"*+,./:;<=>?[\\]|";
// The fixed root is read in pieces of this size.
constexpr size_t kRootChunk = 4096;

// A stored short name counts as damaged when it starts with a space, or holds a control byte, a
// lower-case letter or a byte from the forbidden set anywhere. Position 0 may still hold kLeadE5,
// which encodeShortName writes in place of a leading kDeleted byte.
bool damagedShortName(const uint8_t* raw) {
  if (raw[0] == ' ') return true;
  for (size_t i = 0; i < fatdir::kNameLength; ++i) {
    uint8_t c = raw[i];
    if (i == 0 && c == fatdir::kLeadE5) continue;
    if (c < 0x20 || (c >= 'a' && c <= 'z')) return true;
    // The size minus one keeps the string's terminating zero out of the searched set; a zero byte
    // is already refused by the control check.
    if (std::memchr(kForbiddenInShortNames, c, sizeof kForbiddenInShortNames - 1)) return true;
  }
  return false;
}

// These names are padded with spaces to the full 11 bytes. They are exempted from the damage check
// because '.' is forbidden in every other short name.
bool isDotName(const uint8_t* raw) {
  static const uint8_t kDot[] = ".          ";
  static const uint8_t kDotDot[] = "..         ";
  return std::memcmp(raw, kDot, fatdir::kNameLength) == 0 ||
         std::memcmp(raw, kDotDot, fatdir::kNameLength) == 0;
}

// Copies bytes [from, to) of raw without trailing spaces; the new end.
size_t appendTrimmed(const uint8_t* raw, size_t from, size_t to, char* out, size_t at) {
  while (to > from && raw[to - 1] == ' ') --to;
  for (size_t i = from; i < to; ++i) out[at++] = static_cast<char>(raw[i]);
  return at;
}

// Builds the name as listed. A label is its bytes with trailing spaces trimmed; anything else is
// base, dot and extension. For example, "README  TXT" becomes "README.TXT" and "FOO        "
// becomes "FOO". out needs room for 12 characters and the terminator.
void shownName(const uint8_t* stored, bool label, char* out) {
  uint8_t raw[fatdir::kNameLength];
  std::memcpy(raw, stored, sizeof raw);
  // Undoes the swap made by encodeShortName, so the shown name begins with its real first byte.
  if (raw[0] == fatdir::kLeadE5) raw[0] = fatdir::kDeleted;
  size_t at = 0;
  if (label) {
    at = appendTrimmed(raw, 0, fatdir::kNameLength, out, 0);
  } else {
    at = appendTrimmed(raw, 0, fatdir::kExtension, out, 0);
    size_t base = at;
    out[at++] = '.';
    at = appendTrimmed(raw, fatdir::kExtension, fatdir::kNameLength, out, at);
    // Trailing spaces made the extension empty, so the dot written just before is dropped.
    if (at == base + 1) at = base;  // no extension, no dot
  }
  out[at] = '\0';
}

// Compares lengths first, then each byte after upperAscii, so "readme.txt" matches "README.TXT".
bool sameName(const char* a, const std::string& b) {
  size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (host::detail::upperAscii(a[i]) != host::detail::upperAscii(b[i])) return false;
  }
  return true;
}

// Either slash is a separator and empty parts are dropped. "\\A//B\\" gives {"A","B"}, while ""
// and "\\" give nothing, which locate treats as the root.
std::vector<std::string> splitPath(const char* path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path; ; ++p) {
    if (*p == '\\' || *p == '/' || *p == '\0') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  return parts;
}

// Labels, "." and ".." are skipped, so a path cannot name them. The pointer returned points into
// listing and lives only as long as listing does.
const Entry* findName(const std::vector<Entry>& listing, const std::string& name) {
  for (const Entry& e : listing) {
    if (namesNoObject(e)) continue;
    if (sameName(e.name, name)) return &e;
  }
  return nullptr;
}

// Parses the slots of a directory into entries; long-name runs are counted
// for the short entry they belong to (same checksum, right before it).
int parseDirectory(State& s, uint32_t directory, std::vector<Entry>* out) {
  out->clear();
  DirectoryReader reader(s, directory);
  uint8_t runChecksum = 0;
  uint32_t runLength = 0;
  for (;;) {
    Slot slot;
    int rc = reader.next(&slot);
    // Running past the last slot of the fixed root or chain ends the directory; it is not an
    // error.
    if (rc == kErrNoMoreFiles) return kOk;
    if (rc != kOk) return rc;
    const uint8_t* b = slot.bytes;
    // A kEnd byte ends the directory, and later slots are never read.
    if (b[0] == fatdir::kEnd) return kOk;
    if (b[0] == fatdir::kDeleted) {
      // A deleted slot breaks any long-name run that is open.
      runLength = 0;
      continue;
    }
    if (isLongNameEntry(b[fatdir::kAttributes])) {
      uint8_t checksum = b[fatdir::kLongChecksum];
      bool starts = (b[fatdir::kLongOrdinal] & fatdir::kLongLast) != 0;
      // A run restarts at 1 on a slot flagged kLongLast, when no run is open, or when the checksum
      // changes; otherwise it grows by one.
      runLength = starts || runLength == 0 || checksum != runChecksum ? 1 : runLength + 1;
      runChecksum = checksum;
      continue;
    }
    Entry e;
    decodeEntry(s, b, &e);
    e.directoryCluster = directory;
    e.index = slot.index;
    e.offset = slot.offset;
    // The run counts only when its checksum matches this short name. It is capped at 255 to fit
    // the field.
    bool ours = runLength != 0 && runChecksum == shortNameChecksum(b);
    e.longNameEntries = static_cast<uint8_t>(ours ? std::min<uint32_t>(runLength, 255) : 0);
    runLength = 0;
    out->push_back(e);
  }
}

}  // namespace

DirectoryReader::DirectoryReader(State& s, uint32_t directory) : s_(s), directory_(directory) {}

// Fixed root: reads up to kRootChunk bytes from index_. Chain: the first load takes directory_,
// and later loads follow the FAT.
int DirectoryReader::load() {
  const Layout& l = s_.layout;
  if (l.type != FatType::kFat32 && directory_ == 0) {
    if (index_ >= l.rootEntries) return kErrNoMoreFiles;
    chunkStart_ = l.rootStart + uint64_t{index_} * fatdir::kEntrySize;
    uint64_t left = uint64_t{l.rootEntries - index_} * fatdir::kEntrySize;
    chunkLength_ = static_cast<size_t>(std::min<uint64_t>(left, kRootChunk));
  } else {
    if (cluster_ == 0) {
      if (!validCluster(s_, directory_)) return kErrReadFault;
      cluster_ = saved_ = directory_;
    } else {
      uint32_t value = 0;
      if (fatGet(s_, cluster_, &value) != kOk) return kErrReadFault;
      Link link = classify(s_, value);
      if (link == Link::kEnd) return kErrNoMoreFiles;
      // A link other than kNext, or a return to saved_, means a broken or looping chain.
      if (link != Link::kNext || value == saved_) return kErrReadFault;
      cluster_ = value;
      // Each time steps_ reaches power_, saved_ moves to the current cluster and power_ doubles
      // (Brent's method). This way a loop of any length is met within bounded steps.
      if (++steps_ == power_) {
        saved_ = cluster_;
        power_ <<= 1;
        steps_ = 0;
      }
    }
    // Bounds even a loop-free chain to kMaxDirectoryEntries slots.
    if (index_ >= kMaxDirectoryEntries) return kErrReadFault;
    chunkStart_ = clusterOffset(s_, cluster_);
    chunkLength_ = l.clusterBytes;
  }
  buffer_.resize(chunkLength_);
  at_ = 0;
  int rc = readVolume(s_, chunkStart_, buffer_.data(), chunkLength_);
  // A failed read leaves no bytes for next to hand out.
  if (rc != kOk) chunkLength_ = 0;
  return rc == kOk ? kOk : kErrReadFault;
}

// slot->bytes points into buffer_ and is valid only until the next load. offset is absolute,
// including s.base.
int DirectoryReader::next(Slot* slot) {
  if (at_ + fatdir::kEntrySize > chunkLength_) {
    if (int rc = load(); rc != kOk) return rc;
  }
  slot->bytes = buffer_.data() + at_;
  slot->index = index_++;
  slot->offset = s_.base + chunkStart_ + at_;
  at_ += fatdir::kEntrySize;
  return kOk;
}

// On FAT12 and FAT16 the fixed root is named by cluster 0.
uint32_t rootDirectory(const State& s) {
  return s.layout.type == FatType::kFat32 ? s.layout.rootCluster : 0;
}

uint32_t directoryOf(const State& s, const Entry& entry) {
  return entry.root ? rootDirectory(s) : entry.firstCluster;
}

bool namesNoObject(const Entry& e) {
  return (e.attributes & kAttrVolumeLabel) != 0 || std::strcmp(e.name, ".") == 0 ||
         std::strcmp(e.name, "..") == 0;
}

// The root has no stored entry, so one is synthesized with fixed 1980-01-01 stamps.
Entry rootEntry(const State& s) {
  Entry e;
  e.root = true;
  e.attributes = kAttrDirectory;
  e.firstCluster = rootDirectory(s);
  e.lastWrite = e.lastAccess = e.created = FileTime{1980, 1, 1, 0, 0, 0};
  return e;
}

void decodeEntry(const State& s, const uint8_t* bytes, Entry* out) {
  ByteView view(memoryBytes(bytes, fatdir::kEntrySize));
  DirectoryEntry d;
  readDirectoryEntry(view, 0, &d);
  bool label = (d.attributes & kAttrVolumeLabel) != 0;
  shownName(d.name, label, out->name);
  out->attributes = d.attributes;
  out->damagedName = !label && !isDotName(d.name) && damagedShortName(d.name);
  out->size = d.fileSize;
  // The high word counts only on FAT32; on other types those bytes are ignored.
  uint32_t high = s.layout.type == FatType::kFat32 ? d.clusterHigh : 0;
  out->firstCluster = high << 16 | d.clusterLow;
  out->lastWrite = decodeDosStamp(d.writeDate, d.writeTime);
  // A zero creation or access date falls back to the write stamp. Access dates carry no time, so
  // time 0 is used.
  out->created = d.createdDate != 0 ? decodeDosStamp(d.createdDate, d.createdTime) : out->lastWrite;
  out->lastAccess = d.accessedDate != 0 ? decodeDosStamp(d.accessedDate, 0) : out->lastWrite;
}

// Splits at the first dot. The base must be 1 to kExtension bytes and the extension at most the
// remaining length, with no spaces, all upper-cased. For "a.b.c", the extension is "b.c", and
// damagedShortName then refuses it for the '.'.
bool encodeShortName(const std::string& name, uint8_t* out) {
  std::memset(out, ' ', fatdir::kNameLength);
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > fatdir::kExtension ||
      extension.size() > fatdir::kNameLength - fatdir::kExtension) {
    return false;
  }
  for (size_t i = 0; i < base.size() + extension.size(); ++i) {
    char c = i < base.size() ? base[i] : extension[i - base.size()];
    if (c == ' ') return false;
    out[i < base.size() ? i : fatdir::kExtension + i - base.size()] =
        static_cast<uint8_t>(host::detail::upperAscii(c));
  }
  if (out[0] == fatdir::kDeleted) out[0] = fatdir::kLeadE5;
  return !damagedShortName(out);
}

// A most-recently-used cache: a hit moves the listing to the back. The pointer returned lives
// until the next listDirectory or forgetListings.
int listDirectory(State& s, uint32_t directory, const std::vector<Entry>** out) {
  for (size_t i = 0; i < s.listings.size(); ++i) {
    if (s.listings[i].directory != directory) continue;
    std::rotate(s.listings.begin() + static_cast<ptrdiff_t>(i),
                s.listings.begin() + static_cast<ptrdiff_t>(i) + 1, s.listings.end());
    *out = &s.listings.back().entries;
    return kOk;
  }
  std::vector<Entry> entries;
  int rc = parseDirectory(s, directory, &entries);
  // Failed or oversized parses go to s.scratch, which the next such parse overwrites. The error is
  // still returned alongside it.
  if (rc != kOk || entries.size() > kCachedEntries) {
    s.scratch = std::move(entries);
    *out = &s.scratch;
    return rc;
  }
  size_t held = entries.size();
  for (const CachedListing& l : s.listings) held += l.entries.size();
  // Evicts the oldest listings until there is a free place and the total, counting the new
  // entries, fits kCachedEntries.
  while (!s.listings.empty() &&
         (s.listings.size() == kCachedListings || held > kCachedEntries)) {
    held -= s.listings.front().entries.size();
    s.listings.erase(s.listings.begin());
  }
  s.listings.push_back(CachedListing{directory, std::move(entries)});
  *out = &s.listings.back().entries;
  return kOk;
}

// Called before every change to an entry, so no listing shows stale slots.
void forgetListings(State& s) {
  s.listings.clear();
}

// A subdirectory entry that leads back to the root, to the directory it is
// in or to one of its ancestors.
bool loopsBack(const State& s, const Entry& e, uint32_t directory,
               const std::vector<uint32_t>& ancestors) {
  // A subdirectory pointing at cluster 0, the root, its own directory or an ancestor would make
  // lookup cycle.
  if ((e.attributes & kAttrDirectory) == 0 || namesNoObject(e)) return false;
  uint32_t c = e.firstCluster;
  return c == 0 || c == rootDirectory(s) || c == directory ||
         std::find(ancestors.begin(), ancestors.end(), c) != ancestors.end();
}

// An empty path yields the root with exists true. Only the last part may be missing: parent and
// name are then filled for creating it, and ancestors holds every directory passed through.
int locate(State& s, const char* path, Located* out) {
  std::vector<std::string> parts = splitPath(path);
  Entry directory = rootEntry(s);
  out->ancestors.clear();
  out->exists = true;
  out->entry = directory;
  out->parent = directory;
  out->name.clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    uint32_t here = directoryOf(s, directory);
    const std::vector<Entry>* listing = nullptr;
    // Any listing failure is reported as kErrReadFault.
    if (listDirectory(s, here, &listing) != kOk) return kErrReadFault;
    const Entry* found = findName(*listing, parts[i]);
    if (i + 1 == parts.size()) {
      out->parent = directory;
      out->name = parts[i];
      out->exists = found != nullptr;
      if (found != nullptr) out->entry = *found;
      return kOk;
    }
    if (found == nullptr || (found->attributes & kAttrDirectory) == 0) return kErrPathNotFound;
    if (loopsBack(s, *found, here, out->ancestors)) return kErrReadFault;
    out->ancestors.push_back(here);
    directory = *found;
  }
  return kOk;
}

int lookupEntry(State& s, const char* path, Entry* out) {
  Located where;
  if (int rc = locate(s, path, &where); rc != kOk) return rc;
  if (!where.exists) return kErrFileNotFound;
  *out = where.entry;
  return kOk;
}

}  // namespace host::fat::detail
