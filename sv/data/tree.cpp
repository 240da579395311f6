// Tree files: a header, then nodes appended in the order they were added,
// linked into a binary search tree on their 32-bit keys.  Every offset and
// length read from the file is checked against the file's size.
#include "sv/data/tree.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/bytes.h"
#include "host/host.h"
#include "sv/validation/crc32.h"

namespace sv {
namespace {

constexpr size_t kCrcPiece = 10000;  // tree CRCs are read in pieces of this size
constexpr size_t kCopyPiece = 16384;  // a working copy is made in pieces of this size
// How long a second writer of a tree waits for the first to finish.
constexpr int kLockWaitMs = 5000;

using Node = TreeNode;

// Reads are bounded by the file's size as the tree knows it (nodes it has
// appended included); the file is written between reads, so nothing is
// read ahead.
host::ByteCursor treeBytes(const TreeFile& tree) {
  return host::ByteCursor(host::fileBytes(tree.handle, tree.fileSize));
}

bool readAt(const TreeFile& tree, uint32_t offset, void* buffer, size_t size) {
  host::ByteCursor c = treeBytes(tree);
  return c.seek(offset) && c.read(buffer, size);
}

bool writeAt(TreeFile& tree, uint32_t offset, const void* buffer, size_t size) {
  size_t written = 0;
  if (host::seekFile(tree.handle, offset, host::Seek::kBegin) != host::kOk ||
      host::writeFile(tree.handle, buffer, size, &written) != host::kOk || written != size) {
    return false;
  }
  if (offset + size > tree.fileSize) tree.fileSize = static_cast<uint32_t>(offset + size);
  tree.changed = true;
  return true;
}

// CRC of the file from kTreeCrcFrom to its end; false when reading fails.
bool fileCrc(TreeFile& tree, uint32_t& crc) {
  static_assert(kCrcPiece <= 10000);
  auto* piece = static_cast<uint8_t*>(std::malloc(kCrcPiece));
  if (piece == nullptr) return false;
  crc = kCrcStart;
  host::ByteCursor c = treeBytes(tree);
  c.seek(kTreeCrcFrom);
  while (c.more()) {
    size_t size = c.remaining() < kCrcPiece ? static_cast<size_t>(c.remaining()) : kCrcPiece;
    if (c.read(piece, size)) crc = crc32Update(crc, piece, size);
  }
  std::free(piece);
  return c.ok();
}

// The header as the tree has it; its CRC is written when the tree is closed.
void encodeHeader(const TreeFile& tree, uint8_t (&h)[kTreeHeaderSize]) {
  TreeHeader header;
  header.created = tree.created;
  header.lastAddition = tree.lastAddition;
  header.longest = tree.longest;
  header.root = tree.root;
  header.confirmed = tree.confirmed;
  encodeTreeHeader(header, h);
}

// A node offset must leave room for the node inside the file.
bool readNode(TreeFile& tree, uint32_t offset, Node& node) {
  uint8_t* h = tree.scratch;
  if (offset < tree.dataStart || offset > tree.fileSize ||
      tree.fileSize - offset < kTreeNodeFixed || !readAt(tree, offset, h, kTreeNodeFixed)) {
    return false;
  }
  return decodeTreeNode(h, kTreeNodeFixed, &node) &&
         tree.fileSize - offset - kTreeNodeFixed >= node.length;
}

bool writeNode(TreeFile& tree, uint32_t offset, const Node& node, const uint8_t* data) {
  uint8_t h[kTreeNodeFixed];
  encodeTreeNode(node, h);
  return writeAt(tree, offset, h, sizeof h) &&
         (node.length == 0 || data == nullptr ||
          writeAt(tree, offset + kTreeNodeFixed, data, node.length));
}

// Every search visits at most one node per 15 bytes of the file.
uint32_t stepLimit(const TreeFile& tree) {
  return tree.fileSize / kTreeNodeFixed + 1;
}

TreeResult openExisting(TreeFile& tree) {
  uint64_t size = 0;
  uint8_t h[kTreeHeaderSize];
  if (host::fileSize(tree.handle, &size) != host::kOk || size < kTreeHeaderSize ||
      size > UINT32_MAX) {
    return kTreeDamaged;
  }
  tree.fileSize = static_cast<uint32_t>(size);
  uint32_t crc = 0;
  TreeHeader header;
  if (!readAt(tree, 0, h, sizeof h) || !decodeTreeHeader(h, sizeof h, &header) ||
      header.version != kTreeVersion || !fileCrc(tree, crc) || crc != header.crc) {
    return kTreeDamaged;
  }
  tree.crc = crc;
  tree.created = header.created;
  tree.lastAddition = header.lastAddition;
  tree.longest = header.longest;
  tree.root = header.root;
  tree.confirmed = header.confirmed;
  Node root;
  if (tree.root != 0 && !readNode(tree, tree.root, root)) return kTreeDamaged;
  return kTreeOk;
}

TreeResult openNew(TreeFile& tree) {
  tree.created = tree.lastAddition = static_cast<uint32_t>(host::wallClock());
  tree.fileSize = 0;
  uint8_t h[kTreeHeaderSize];
  encodeHeader(tree, h);
  return writeAt(tree, 0, h, sizeof h) ? kTreeOk : kTreeNotCreated;
}

// A tree opened for reading only (names.dat, clean.dat).
TreeResult openForReading(TreeFile& tree, const char* path) {
  int rc = host::openFile(path, host::Access::kRead, host::Share::kDenyNone,
                          host::Create::kOpenExisting, &tree.handle);
  if (rc == host::kErrAccessDenied || rc == host::kErrSharingViolation) return kTreeDenied;
  return rc != host::kOk ? kTreeMissing : openExisting(tree);
}

// The file at path copied into a new nameless working copy (tree.handle).
TreeResult loadWorkingCopy(TreeFile& tree, const char* path) {
  host::FileHandle original = -1;
  if (host::openFile(path, host::Access::kRead, host::Share::kDenyNone,
                     host::Create::kOpenExisting, &original) != host::kOk) {
    return kTreeDenied;
  }
  auto* piece = static_cast<uint8_t*>(std::malloc(kCopyPiece));
  TreeResult result = piece != nullptr && host::createScratchFile(&tree.handle) == host::kOk
                          ? kTreeOk
                          : kTreeNotCreated;
  for (size_t got = kCopyPiece; result == kTreeOk && got == kCopyPiece;) {
    size_t written = 0;
    if (host::readFile(original, piece, kCopyPiece, &got) != host::kOk ||
        host::writeFile(tree.handle, piece, got, &written) != host::kOk || written != got) {
      result = kTreeDenied;
    }
  }
  std::free(piece);
  host::closeFile(original);
  return result;
}

// A tree opened for writing (the validation file): the writer holds the
// file's lock until the tree is closed, and works on a copy of it, so the
// file itself only ever holds a complete tree.  A second writer waits for
// the lock a bounded time.
TreeResult openForWriting(TreeFile& tree, const char* path, int mode) {
  host::FileHandle trial = -1;
  int rc = host::openFile(path, host::Access::kReadWrite, host::Share::kDenyNone,
                          host::Create::kOpenExisting, &trial);
  if (rc == host::kErrAccessDenied || rc == host::kErrSharingViolation) return kTreeDenied;
  if (rc == host::kOk) {
    host::closeFile(trial);
  } else if (mode != kTreeCreate) {
    return kTreeMissing;
  } else {
    // Made empty, so that there is a file to lock; an empty file is a new
    // tree.  A file that failed to open is never emptied.
    rc = host::openFile(path, host::Access::kReadWrite, host::Share::kDenyNone,
                        host::Create::kCreateNew, &trial);
    if (rc == host::kOk) host::closeFile(trial);
    if (rc != host::kOk && rc != host::kErrFileExists) return kTreeNotCreated;
  }
  rc = host::lockFile(path, kLockWaitMs, &tree.lock);
  if (rc == host::kErrSharingViolation) return kTreeInUse;
  if (rc != host::kOk) return kTreeDenied;
  host::finishInterruptedRewrites(path);
  TreeResult result = loadWorkingCopy(tree, path);
  if (result != kTreeOk) return result;
  uint64_t size = 0;
  if (host::fileSize(tree.handle, &size) != host::kOk) return kTreeDamaged;
  return size == 0 && mode == kTreeCreate ? openNew(tree) : openExisting(tree);
}

// Hands the working copy to the rewrite of the file, piece by piece.
int readWorkingCopy(void* context, uint64_t at, uint8_t* out, size_t length) {
  const auto& tree = *static_cast<const TreeFile*>(context);
  size_t got = 0;
  int rc = host::readFileAt(tree.handle, at, out, length, &got);
  return rc != host::kOk ? rc : got == length ? host::kOk : host::kErrReadFault;
}

// Appends a node and links it from parent (or makes it the root).
TreeResult appendNode(TreeFile& tree, const Node& node, const uint8_t* data, uint32_t parent,
                      bool parentGreater) {
  uint32_t offset = tree.fileSize;
  if (!writeNode(tree, offset, node, data)) return kTreeDamaged;
  if (parent == 0) {
    tree.root = offset;
  } else {
    Node up;
    if (!readNode(tree, parent, up)) return kTreeDamaged;
    (parentGreater ? up.greater : up.smaller) = offset;
    if (!writeNode(tree, parent, up, nullptr)) return kTreeDamaged;
  }
  tree.lastAddition = static_cast<uint32_t>(host::wallClock());
  if (node.length > tree.longest) tree.longest = node.length;
  return kTreeOk;
}

// New data for the node at offset.  Data of the same length is written in
// place; other lengths go to a new node that takes the old one's links, so
// a longer item never runs over the node that follows it.
TreeResult replaceNode(TreeFile& tree, uint32_t offset, Node node, uint32_t parent,
                       bool parentGreater, const uint8_t* data, uint16_t length) {
  node.flags &= static_cast<uint8_t>(~kTreeMarked);
  if (node.length == length) return writeNode(tree, offset, node, data) ? kTreeOk : kTreeDamaged;
  node.length = length;
  return appendNode(tree, node, data, parent, parentGreater);
}

// true when the node at offset holds exactly data (lengths compared first).
bool sameData(TreeFile& tree, uint32_t offset, const Node& node, const uint8_t* data,
              uint16_t length, bool& readFailed) {
  readFailed = false;
  if (node.length != length) return false;
  if (length == 0) return true;
  auto* stored = static_cast<uint8_t*>(std::malloc(length));
  readFailed = stored == nullptr || !readAt(tree, offset + kTreeNodeFixed, stored, length);
  bool same = !readFailed && std::memcmp(stored, data, length) == 0;
  std::free(stored);
  return same;
}

}  // namespace

TreeResult openTree(TreeFile& tree, const char* path, int mode) {
  tree = TreeFile{};
  tree.dataStart = kTreeHeaderSize;
  TreeResult result =
      mode == kTreeReadOnly ? openForReading(tree, path) : openForWriting(tree, path, mode);
  if (result != kTreeOk) {
    if (tree.handle >= 0) host::closeFile(tree.handle);
    host::unlockFile(tree.lock);
    tree = TreeFile{};
    return result;
  }
  std::strncpy(tree.path, path, sizeof tree.path - 1);
  tree.open = true;
  return kTreeOk;
}

TreeResult closeTree(TreeFile& tree) {
  if (!tree.open) return kTreeOk;
  TreeResult result = kTreeOk;
  if (tree.changed) {
    uint8_t h[kTreeHeaderSize];
    encodeHeader(tree, h);
    uint8_t crc[4];
    if (!writeAt(tree, 0, h, sizeof h) || !fileCrc(tree, tree.crc) ||
        !(host::putLe32(crc, tree.crc), writeAt(tree, kTreeCrcOffset, crc, sizeof crc))) {
      result = kTreeDamaged;
    }
    // The working copy replaces the file only when complete.
    if (result == kTreeOk && tree.lock >= 0 &&
        host::replaceFileContents(tree.path, tree.fileSize, readWorkingCopy, &tree) != host::kOk) {
      result = kTreeDamaged;
    }
  }
  host::closeFile(tree.handle);
  host::unlockFile(tree.lock);
  tree.handle = -1;
  tree.lock = -1;
  tree.open = false;
  tree.changed = false;
  return result;
}

namespace {

// The search of treeLookup; with skipMarked, a marked node with the key is
// passed over (to its smaller link) as treeStore's compare does.
TreeResult lookup(TreeFile& tree, uint32_t key, uint8_t* out, size_t outLength, bool skipMarked) {
  if (!tree.open) return kTreeDamaged;
  if (tree.root == 0) return kTreeMissing;
  uint32_t offset = tree.root;
  for (uint32_t steps = 0; offset != 0; ++steps) {
    Node node;
    if (steps > stepLimit(tree) || !readNode(tree, offset, node)) return kTreeDamaged;
    tree.lastVisited = offset;
    if (node.key == key && !(skipMarked && (node.flags & kTreeMarked) != 0)) {
      size_t copy = node.length < outLength ? node.length : outLength;
      if (copy > 0 && !readAt(tree, offset + kTreeNodeFixed, out, copy)) return kTreeDamaged;
      return kTreeOk;
    }
    offset = node.key < key ? node.greater : node.smaller;
  }
  return kTreeKeyMissing;
}

}  // namespace

TreeResult treeLookup(TreeFile& tree, uint32_t key, uint8_t* out, size_t outLength) {
  return lookup(tree, key, out, outLength, false);
}

TreeResult treeLookupCurrent(TreeFile& tree, uint32_t key, uint8_t* out, size_t outLength) {
  return lookup(tree, key, out, outLength, true);
}

int treeWalk(TreeFile& tree, TreeVisit visit, void* context) {
  if (!tree.open) return kTreeWalkFailed;
  auto* buffer = static_cast<uint8_t*>(std::malloc(kTreeNodeFixed + UINT16_MAX + 1));
  if (buffer == nullptr) return kTreeWalkFailed;
  int result = 0;
  for (uint32_t offset = tree.dataStart; result == 0 && offset < tree.fileSize;) {
    Node node;
    if (!readNode(tree, offset, node) ||
        !readAt(tree, offset, buffer, kTreeNodeFixed + node.length)) {
      result = kTreeWalkFailed;
      break;
    }
    result = visit(buffer, kTreeNodeFixed + node.length, context);
    offset += static_cast<uint32_t>(kTreeNodeFixed + node.length);
  }
  std::free(buffer);
  return result;
}

TreeResult treeStore(TreeFile& tree, uint32_t key, const uint8_t* data, uint16_t length,
                     int kind) {
  if (!tree.open) return kTreeDamaged;
  uint32_t offset = tree.root, parent = 0;
  bool parentGreater = false;  // which link of parent leads to offset
  for (uint32_t steps = 0; offset != 0; ++steps) {
    Node node;
    if (steps > stepLimit(tree) || !readNode(tree, offset, node)) return kTreeDamaged;
    tree.lastVisited = offset;
    bool marked = (node.flags & kTreeMarked) != 0;
    if (node.key != key || (marked && kind != kTreeStore)) {
      parent = offset;
      parentGreater = node.key < key;
      offset = parentGreater ? node.greater : node.smaller;
      continue;
    }
    bool readFailed = false;
    if (!sameData(tree, offset, node, data, length, readFailed)) {
      if (readFailed) return kTreeDamaged;
      if (!marked && kind != kTreeReplace) return kTreeOtherData;
      return replaceNode(tree, offset, node, parent, parentGreater, data, length);
    }
    if (kind == kTreeCompare) return kTreeSameData;
    if (kind == kTreeMark) node.flags |= kTreeMarked;
    if (kind == kTreeStore) node.flags &= static_cast<uint8_t>(~kTreeMarked);
    tree.confirmed = 1;
    return writeNode(tree, offset, node, nullptr) ? kTreeSameData : kTreeDamaged;
  }
  if (kind == kTreeCompare || kind == kTreeMark) return kTreeOk;
  return appendNode(tree, Node{key, 0, 0, 0, length}, data, parent, parentGreater);
}

}  // namespace sv
