// Tree files ("F_TREE"): the keyed container of names.dat, clean.dat and
// the validation file.  Nodes form a binary search tree on a 32-bit key and
// are appended to the file in the order they were added (the layout and
// the results are in tree_format.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sv/core/tree_file.h"
#include "sv/data/tree_format.h"

namespace sv {

enum TreeMode { kTreeCreate = 0, kTreeMustExist = 1, kTreeReadOnly = 3 };
enum TreeStoreKind { kTreeStore = 0, kTreeCompare = 1, kTreeMark = 2, kTreeReplace = 3 };

// kTreeOk, kTreeMissing, kTreeDamaged, kTreeDenied, kTreeNotCreated, or
// kTreeInUse (another process has it open for writing, and kept it for
// longer than a writer waits).  A tree opened for writing is changed in a
// working copy, which replaces the file when the tree is closed.
TreeResult openTree(TreeFile& tree, const char* path, int mode);
// kTreeOk, or kTreeDamaged when the header, the CRC or the file could not
// be written.
TreeResult closeTree(TreeFile& tree);
// kTreeOk (found), kTreeMissing (an empty tree), kTreeDamaged (a read
// error or damage) or kTreeKeyMissing.
TreeResult treeLookup(TreeFile& tree, uint32_t key, uint8_t* out, size_t outLength);
// treeLookup that passes over marked (removed) nodes, as treeStore's
// compare does: the data the key holds now.
TreeResult treeLookupCurrent(TreeFile& tree, uint32_t key, uint8_t* out, size_t outLength);
// Visits every node in file order with its fixed part and data in one
// buffer; 0 at the end, the first non-zero visit result, or kTreeWalkFailed.
using TreeVisit = int (*)(const uint8_t* node, size_t nodeLength, void* context);
inline constexpr int kTreeWalkFailed = -99;
int treeWalk(TreeFile& tree, TreeVisit visit, void* context);
// By kind, for the node that holds the key: kTreeStore adds the key (or
// gives a marked node the data again); kTreeCompare only compares;
// kTreeMark marks the node; kTreeReplace gives it the data.  kTreeSameData
// when the node holds this data already (kTreeStore and kTreeMark confirm
// it), kTreeOtherData when it holds other data (except kTreeReplace),
// kTreeOk when the key was added or replaced, or is not there to compare
// or mark, kTreeDamaged.
TreeResult treeStore(TreeFile& tree, uint32_t key, const uint8_t* data, uint16_t length, int kind);

}  // namespace sv
