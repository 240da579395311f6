// Writing scan.dat, names.dat and clean.dat from a data set, and reading
// them back for the dump.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "tools/svdata/dataset.h"
#include "sv/data/scandat_format.h"
#include "sv/data/tree_format.h"
#include "sv/validation/crc32.h"

namespace svdata {
namespace {

namespace fmt = sv::scandat;

// Appends the low 16 bits of value with the low byte first; higher bits are dropped, so 0x12345 is
// written as 45 23.
void put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
// Low word first, so 0x11223344 is written as 44 33 22 11, the same byte order that patch32 uses.
void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
// Overwrites four bytes that already exist at 'at' in put32 order. It fills the zeroed CRC fields
// once the data they cover has been written.
void patch32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// In-memory cost of a record as the loader allocates it (the block's size estimate).
uint32_t recordCost(const Signature& s) {
  // A fixed 40 per record plus its pattern bytes, and 32 per sub-pattern plus its bytes. For
  // example, a 10-byte signature with two 3-byte subs costs 40 + 10 + 2 * (32 + 3) = 120.
  uint32_t cost = 40 + static_cast<uint32_t>(s.bytes.size());
  for (const SubPattern& sub : s.subs) cost += 32 + static_cast<uint32_t>(sub.bytes.size());
  return cost;
}

void putSignature(std::vector<uint8_t>& out, const Signature& s) {
  // Works on a copy because scramble changes bytes in place and the set is const; the data set
  // keeps the plain pattern.
  std::vector<uint8_t> bytes = s.bytes;
  fmt::scramble(bytes.data(), bytes.size());
  // The length word is the pattern length, and scrambling in place does not change it.
  put16(out, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  put16(out, s.id);
  put16(out, 0);  // no extra bytes
  put16(out, static_cast<uint32_t>(s.subs.size()));
  for (const SubPattern& sub : s.subs) {
    // Each sub-pattern is a length byte, its bytes, the gap byte (encoded as in SubPattern) and
    // four zero bytes.
    out.push_back(static_cast<uint8_t>(sub.bytes.size()));
    out.insert(out.end(), sub.bytes.begin(), sub.bytes.end());
    out.push_back(sub.gap);
    put32(out, 0);
  }
}

// One block: header, records; returns the offset of its CRC field.
size_t putBlock(std::vector<uint8_t>& out, const DataSet& set, uint16_t type, uint32_t created,
                uint16_t count, uint32_t estimate, const std::function<void()>& records) {
  // The first block starts at offset 0 with no separator; each later block is preceded by a zero
  // word.
  if (!out.empty()) put16(out, 0);  // ends the records of the previous block
  static const char kLead[] = "QRsearch.2.00\r\nVeltra virus signature data\r\n";
  // sizeof - 1 leaves out the string's terminating NUL; the byte after the text is kTextEnd.
  out.insert(out.end(), kLead, kLead + sizeof kLead - 1);
  out.push_back(fmt::kTextEnd);
  // The CRC field stays zero here; writeScanDat patches it only after every block exists, because
  // the CRC covers the later blocks too.
  size_t crcAt = out.size();
  put32(out, 0);
  put16(out, type);
  put32(out, created);
  put16(out, set.major);
  put16(out, set.minor);
  put16(out, count);
  put32(out, estimate);
  put16(out, set.keyLength);
  // The records callback appends to the same out after the header, so count and estimate must
  // already be known when the header is written.
  records();
  return crcAt;
}

void putSignatureBlock(std::vector<uint8_t>& out, std::vector<size_t>& crcs, const DataSet& set,
                       uint32_t created, uint16_t type, const std::vector<const Signature*>& list) {
  uint32_t estimate = 0;
  for (const Signature* s : list) estimate += recordCost(*s);
  // Keeps the CRC offset so writeScanDat can patch it; the record count is cut to 16 bits.
  crcs.push_back(
      putBlock(out, set, type, created, static_cast<uint16_t>(list.size()), estimate, [&] {
        for (const Signature* s : list) putSignature(out, *s);
      }));
}

// A tree file whose nodes lie in the given order and whose links form a
// balanced search tree, so lookups stay short whatever the order.
std::vector<uint8_t> writeTree(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& items,
                               uint32_t created, uint32_t lastAddition) {
  sv::TreeHeader header;
  header.created = created;
  header.lastAddition = lastAddition;
  for (const auto& item : items)
    header.longest = std::max<uint16_t>(header.longest, static_cast<uint16_t>(item.second.size()));
  std::vector<uint32_t> offsets;
  std::vector<sv::TreeNode> nodes;
  // Nodes lie back to back after the header in input order. With payloads of 4 and 6 bytes, node 0
  // is at kTreeHeaderSize and node 1 at kTreeHeaderSize + kTreeNodeFixed + 4.
  uint32_t at = sv::kTreeHeaderSize;
  for (const auto& item : items) {
    offsets.push_back(at);
    // Only the key and payload length are known here; link fills in the child links once the key
    // order is known.
    nodes.push_back({item.first, 0, 0, 0, static_cast<uint16_t>(item.second.size())});
    at += static_cast<uint32_t>(sv::kTreeNodeFixed + item.second.size());
  }
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // 'order' lists the item indexes sorted by key, while the nodes themselves stay in file order.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return items[a].first < items[b].first; });
  // Links of the subtree over order[lo, hi); returns the offset of its root.
  std::function<uint32_t(size_t, size_t)> link = [&](size_t lo, size_t hi) -> uint32_t {
    // 0 marks a missing child; it falls inside the header, so no node can have that offset.
    if (lo >= hi) return 0;
    // The middle of each sorted range becomes the subtree root. For 7 items, order[3] is the root
    // and order[1] and order[5] are its children, which keeps the depth near log2(n).
    size_t mid = lo + (hi - lo) / 2;
    sv::TreeNode& node = nodes[order[mid]];
    node.smaller = link(lo, mid);
    node.greater = link(mid + 1, hi);
    return offsets[order[mid]];
  };
  // The root is 0 for an empty tree.
  header.root = link(0, order.size());
  // Space for the header is reserved first; it is encoded only after all the nodes follow it.
  std::vector<uint8_t> out(sv::kTreeHeaderSize);
  for (size_t i = 0; i < items.size(); ++i) {
    uint8_t fixed[sv::kTreeNodeFixed];
    sv::encodeTreeNode(nodes[i], fixed);
    out.insert(out.end(), fixed, fixed + sizeof fixed);
    out.insert(out.end(), items[i].second.begin(), items[i].second.end());
  }
  // The CRC covers the header fields after it too.
  sv::encodeTreeHeader(header, out.data());
  // The header is encoded once before this line so that the CRC range starting at kTreeCrcFrom
  // includes its later fields. It is then encoded again to store the CRC.
  header.crc = sv::crc32(out.data() + sv::kTreeCrcFrom, out.size() - sv::kTreeCrcFrom);
  sv::encodeTreeHeader(header, out.data());
  return out;
}

}  // namespace

std::vector<uint8_t> writeScanDat(const DataSet& set, const BuildOptions& options) {
  std::vector<const Signature*> file, skeleton;
  for (const Signature& s : set.signatures) {
    (s.kind == SignatureKind::kFile ? file : skeleton).push_back(&s);
  }
  std::vector<uint8_t> out;
  std::vector<size_t> crcs;
  if (options.twoFileBlocks) {
    // Rounds up, so 5 file signatures split 3 and 2. With none, two empty file blocks are written.
    size_t half = (file.size() + 1) / 2;
    putSignatureBlock(out, crcs, set, options.created, fmt::kFileBlock,
                      {file.begin(), file.begin() + half});
    putSignatureBlock(out, crcs, set, options.created, fmt::kFileBlock,
                      {file.begin() + half, file.end()});
  } else {
    // A file block is written even when there are no file signatures; the skeleton and map blocks
    // appear only when they have entries.
    putSignatureBlock(out, crcs, set, options.created, fmt::kFileBlock, file);
  }
  if (!skeleton.empty())
    putSignatureBlock(out, crcs, set, options.created, fmt::kSkeletonBlock, skeleton);
  if (!set.maps.empty()) {
    uint32_t estimate = 0;
    // Each map is estimated at its length plus 24.
    for (const TransitionMap& m : set.maps) estimate += static_cast<uint32_t>(m.map.size()) + 24;
    crcs.push_back(putBlock(out, set, fmt::kMapBlock, options.created,
                            static_cast<uint16_t>(set.maps.size()), estimate, [&] {
                              for (const TransitionMap& m : set.maps) {
                                // A map record is its length word, the map bytes, its value and a
                                // zero word.
                                put16(out, static_cast<uint32_t>(m.map.size()));
                                out.insert(out.end(), m.map.begin(), m.map.end());
                                put16(out, static_cast<uint16_t>(m.value));
                                put16(out, 0);
                              }
                            }));
  }
  // Each block's CRC covers everything after it; only the first is checked.
  // Last first: an earlier CRC covers the later ones.
  for (auto at = crcs.rbegin(); at != crcs.rend(); ++at) {
    // The + 4 skips the CRC field itself. A CRC at offset 50 in a 300-byte file covers bytes 54
    // through 299.
    patch32(out, *at, sv::crc32(out.data() + *at + 4, out.size() - *at - 4));
  }
  return out;
}

std::vector<uint8_t> writeNamesDat(const DataSet& set, const BuildOptions& options) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> items;
  for (const Virus& v : set.viruses) {
    std::vector<uint8_t> data;
    // The payload is the info word, the name bytes and a terminating NUL, keyed by nameKey of the
    // id.
    put16(data, v.info);
    data.insert(data.end(), v.name.begin(), v.name.end());
    data.push_back(0);
    items.emplace_back(sv::scandat::nameKey(v.id), data);
  }
  // The sum is cut to 32 bits, so a negative offset gives a time before creation.
  return writeTree(items, options.created,
                   static_cast<uint32_t>(options.created + options.namesOffset));
}

std::vector<uint8_t> writeCleanDat(const DataSet& set, const BuildOptions& options) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> items;
  for (const Virus& v : set.viruses) {
    // Only viruses with a removal record get a node; clean.dat can therefore be empty of nodes.
    if (!v.hasRemoval) continue;
    std::vector<uint8_t> data;
    // Ten 16-bit fields give the 20-byte record. A negative value keeps its low word, so -2 is
    // written as FE FF.
    for (int32_t field : v.removal) put16(data, static_cast<uint32_t>(field) & 0xFFFF);
    // The key is the CRC-32 of the name, which is why checkDataSet rejects two removal records
    // under the same name.
    items.emplace_back(sv::crc32(v.name.data(), v.name.size()), data);
  }
  return writeTree(items, options.created, options.created);
}

}  // namespace svdata
