// Tree files ("F_TREE"): the keyed container of names.dat, clean.dat and
// the validation file.  Nodes form a binary search tree on a 32-bit key and
// are appended to the file in the order they were added.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sv/core/tree_file.h"

namespace sv {

enum TreeMode { kTreeCreate = 0, kTreeMustExist = 1, kTreeReadOnly = 3 };
enum TreeStoreKind { kTreeStore = 0, kTreeCompare = 1, kTreeMark = 2, kTreeReplace = 3 };

// 0; -1 not found; -2 damaged; -4 access denied; -5 cannot be created; -6
// in use (another process has it open for writing, and kept it for longer
// than a writer waits).  A tree opened for writing is changed in a working
// copy, which replaces the file when the tree is closed.
int openTree(TreeFile& tree, const char* path, int mode);
// 0, or -2 when the header, the CRC or the file could not be written.
int closeTree(TreeFile& tree);
// 0 found; -1 empty tree; -2 read error or damage; -3 not found.
int treeLookup(TreeFile& tree, uint32_t key, uint8_t* out, size_t outLength);
// treeLookup that passes over marked (removed) nodes, as treeStore's
// compare does: the data the key holds now.
int treeLookupCurrent(TreeFile& tree, uint32_t key, uint8_t* out, size_t outLength);
// Visits every node in file order with its 16-byte header and data in one
// buffer; 0 at the end, the first non-zero visit result, or -99.
using TreeVisit = int (*)(const uint8_t* node, size_t nodeLength, void* context);
int treeWalk(TreeFile& tree, TreeVisit visit, void* context);
// 0, -2, -4 or -5 as described for the four kinds.
int treeStore(TreeFile& tree, uint32_t key, const uint8_t* data, uint16_t length, int kind);

}  // namespace sv
