// The tree-file layout ("F_TREE") of names.dat, clean.dat and the
// validation file, shared by sv's tree routines (tree.h) and the svdata
// tool that writes and dumps data sets.  All numbers are little-endian.
//   header (28 bytes): "F_TREE", version u16 (13), CRC-32 u32 of the file
//     from offset 12 to its end, creation time u32, last-addition time u32
//     (seconds since 1970), longest data item u16, offset of the root node
//     u32 (0: empty), confirmed u16.
//   nodes, appended in the order they were added: key u32, flags u8 (bit
//     0: marked, taken out), offset of the node with greater keys u32, of
//     the node with smaller keys u32 (0: none), data length u16, the data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv {

inline constexpr char kTreeMagic[] = "F_TREE";
inline constexpr size_t kTreeMagicLength = 6;
inline constexpr uint16_t kTreeVersion = 13;
inline constexpr size_t kTreeHeaderSize = 28;
inline constexpr size_t kTreeCrcOffset = 8;
inline constexpr uint32_t kTreeCrcFrom = 12;  // the CRC covers the file from here
inline constexpr size_t kTreeNodeFixed = 15;
inline constexpr uint8_t kTreeMarked = 1;

struct TreeHeader {
  uint16_t version = kTreeVersion;  // sv opens only this one
  uint32_t crc = 0;
  uint32_t created = 0;
  uint32_t lastAddition = 0;
  uint16_t longest = 0;
  uint32_t root = 0;
  uint16_t confirmed = 0;
};

struct TreeNode {
  uint32_t key = 0;
  uint8_t flags = 0;
  uint32_t greater = 0;  // offset of the node with greater keys
  uint32_t smaller = 0;
  uint16_t length = 0;  // of the data after the fixed part
};

// kTreeHeaderSize bytes, with the magic.
void encodeTreeHeader(const TreeHeader& header, uint8_t* out);
// false when the bytes (length of them) are no tree file's header.
bool decodeTreeHeader(const uint8_t* bytes, size_t length, TreeHeader* header);
// The fixed part of a node: kTreeNodeFixed bytes.
void encodeTreeNode(const TreeNode& node, uint8_t* out);
// false when fewer than kTreeNodeFixed bytes are there.
bool decodeTreeNode(const uint8_t* bytes, size_t length, TreeNode* node);

// Results of the tree routines.  Unscoped so they compare with the plain
// codes of the file's first users.
enum TreeResult : int {
  kTreeOk = 0,
  kTreeMissing = -1,     // openTree: no such file; treeLookup: the tree is empty
  kTreeDamaged = -2,     // not a tree of this version, a CRC or link that does not hold,
                         // or a read or write that failed
  kTreeKeyMissing = -3,  // treeLookup: no node holds the key
  kTreeDenied = -4,      // openTree: access denied
  kTreeNotCreated = -5,  // openTree: the file cannot be created
  kTreeInUse = -6,       // openTree: another process keeps it open for writing
};
// treeStore's names for its two outcomes besides kTreeOk and kTreeDamaged.
inline constexpr TreeResult kTreeOtherData = kTreeDenied;   // the key holds other data
inline constexpr TreeResult kTreeSameData = kTreeNotCreated;  // the key holds this data

}  // namespace sv
