// Tree files ("F_TREE"): the keyed container of names.dat, clean.dat and
// the validation file.  Nodes form a binary search tree on a 32-bit key and
// are appended to the file in the order they were added.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sv/control/limits.h"
#include "host/host.h"

namespace sv {

inline constexpr uint16_t kTreeVersion = 13;
inline constexpr size_t kTreeHeaderSize = 28;
inline constexpr size_t kTreeNodeFixed = 15;

// The job's descriptor of one open tree file.
struct TreeFile {
  bool open = false;
  uint32_t root = 0;         // file offset of the root node, 0 when empty
  uint32_t lastVisited = 0;  // offset of the last node a search visited
  uint32_t crc = 0;
  uint32_t created = 0;       // seconds since 1970
  uint32_t lastAddition = 0;  // seconds since 1970
  uint32_t headerPosition = 0;
  uint32_t dataStart = kTreeHeaderSize;
  uint16_t confirmed = 0;
  uint16_t longest = 0;  // longest data item
  bool changed = false;  // header and CRC must be written back
  uint32_t fileSize = 0;
  host::FileHandle handle = -1;
  uint8_t scratch[16] = {};
  char path[kPathBuffer] = {};
};

enum TreeMode { kTreeCreate = 0, kTreeMustExist = 1, kTreeReadOnly = 3 };
enum TreeStoreKind { kTreeStore = 0, kTreeCompare = 1, kTreeMark = 2, kTreeReplace = 3 };

// 0; -1 not found; -2 damaged; -4 access denied; -5 cannot be created.
int openTree(TreeFile& tree, const char* path, int mode);
int closeTree(TreeFile& tree);
// 0 found; -1 empty tree; -2 read error or damage; -3 not found.
int treeLookup(TreeFile& tree, uint32_t key, uint8_t* out, size_t outLength);
// Visits every node in file order with its 16-byte header and data in one
// buffer; 0 at the end, the first non-zero visit result, or -99.
using TreeVisit = int (*)(const uint8_t* node, size_t nodeLength, void* context);
int treeWalk(TreeFile& tree, TreeVisit visit, void* context);
// 0, -2, -4 or -5 as described for the four kinds.
int treeStore(TreeFile& tree, uint32_t key, const uint8_t* data, uint16_t length, int kind);

}  // namespace sv
