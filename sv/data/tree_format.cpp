// Encoding and decoding of the tree file's header and node fields.
#include "sv/data/tree_format.h"

#include <cstring>

#include "host/bytes.h"

namespace sv {

void encodeTreeHeader(const TreeHeader& header, uint8_t* out) {
  std::memset(out, 0, kTreeHeaderSize);
  std::memcpy(out, kTreeMagic, kTreeMagicLength);
  host::putLe16(out + kTreeMagicLength, header.version);
  // The CRC sits at offset 8, before kTreeCrcFrom (12), so the bytes it covers never include the
  // CRC field itself.
  host::putLe32(out + kTreeCrcOffset, header.crc);
  host::putLe32(out + 12, header.created);
  host::putLe32(out + 16, header.lastAddition);
  host::putLe16(out + 20, header.longest);
  host::putLe32(out + 22, header.root);
  host::putLe16(out + 26, header.confirmed);
}

bool decodeTreeHeader(const uint8_t* bytes, size_t length, TreeHeader* header) {
  host::ByteCursor in(host::memoryBytes(bytes, length));
  uint8_t magic[kTreeMagicLength];
  // The magic is checked first, so a buffer with other leading bytes fails before any field is
  // decoded.
  if (!in.read(magic, sizeof magic) || std::memcmp(magic, kTreeMagic, sizeof magic) != 0) {
    return false;
  }
  header->version = in.u16();
  header->crc = in.u32();
  header->created = in.u32();
  header->lastAddition = in.u32();
  header->longest = in.u16();
  header->root = in.u32();
  header->confirmed = in.u16();
  static_assert(kTreeMagicLength + 2 + 4 * 3 + 2 + 4 + 2 == kTreeHeaderSize);
  // Every field is read before this check; a buffer shorter than 28 bytes gives false here.
  return in.ok();
}

// Writes only the 15-byte fixed part; the caller places the node's data right after it.
void encodeTreeNode(const TreeNode& node, uint8_t* out) {
  host::putLe32(out, node.key);
  out[4] = node.flags;
  // Greater comes before smaller on disk; swapping these offsets would turn every search the wrong
  // way.
  host::putLe32(out + 5, node.greater);
  host::putLe32(out + 9, node.smaller);
  host::putLe16(out + 13, node.length);
}

bool decodeTreeNode(const uint8_t* bytes, size_t length, TreeNode* node) {
  host::ByteCursor in(host::memoryBytes(bytes, length));
  node->key = in.u32();
  node->flags = in.u8();
  node->greater = in.u32();
  node->smaller = in.u32();
  node->length = in.u16();
  static_assert(4 + 1 + 4 + 4 + 2 == kTreeNodeFixed);
  // As with the header, a buffer of, say, 10 bytes yields false.
  return in.ok();
}

}  // namespace sv
