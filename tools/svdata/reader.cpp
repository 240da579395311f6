// Reading a data set back from its three files, for `svdata dump`.
#include <cstring>
#include <map>
#include <set>

#include "tools/svdata/dataset.h"
#include "host/bytes.h"
#include "sv/data/scandat_read.h"
#include "sv/data/tree_format.h"
#include "sv/validation/crc32.h"

namespace svdata {
namespace {

namespace fmt = sv::scandat;

std::vector<uint8_t> copyOf(const uint8_t* bytes, size_t length) {
  return std::vector<uint8_t>(bytes, bytes + length);
}

// Every status not named here is reported as truncation; each branch sets err and returns false,
// so callers can return its result directly.
bool recordError(fmt::RecordRead read, std::string& err) {
  switch (read) {
    case fmt::RecordRead::kExtraTooLong:
      return err = "scan.dat: extra length too large", false;
    case fmt::RecordRead::kTooManySubs:
      return err = "scan.dat: too many sub-patterns", false;
    case fmt::RecordRead::kSubTooLong:
      return err = "scan.dat: sub-pattern too long", false;
    default:
      return err = "scan.dat: truncated record", false;
  }
}

// The records of one block up to its end; false with err set.
// bytes: room for the longest record.
bool readRecords(host::ByteCursor& c, uint16_t type, std::vector<uint8_t>& bytes, DataSet& set,
                 std::string& err) {
  fmt::Record r;
  for (;;) {
    // bytes holds the record's main pattern; sub-pattern bytes are reached through r.subs.
    fmt::RecordRead read = fmt::readRecord(c, type, bytes.data(), bytes.size(), r);
    // Block end and file end both finish the block normally; the next header read decides whether
    // more blocks follow.
    if (read == fmt::RecordRead::kBlockEnd || read == fmt::RecordRead::kFileEnd) return true;
    if (read != fmt::RecordRead::kRecord) return recordError(read, err);
    if (type == fmt::kMapBlock)
      set.maps.push_back({static_cast<int16_t>(r.id), copyOf(bytes.data(), r.length)});
    // Block types above kExtraBlock yield no signatures.
    if (type > fmt::kExtraBlock) continue;
    Signature s;
    // Any block type other than the skeleton block is stored as a file signature.
    s.kind = type == fmt::kSkeletonBlock ? SignatureKind::kSkeleton : SignatureKind::kFile;
    s.id = r.id;
    s.bytes = copyOf(bytes.data(), r.length);
    for (uint16_t i = 0; i < r.subCount; ++i)
      s.subs.push_back({r.subs[i].gap, copyOf(r.subs[i].bytes, r.subs[i].length)});
    set.signatures.push_back(s);
  }
}

// Block header up to the records; false at a clean end of file or with err set.
bool readBlockHeader(host::ByteCursor& c, const std::vector<uint8_t>& bytes, bool first,
                     uint16_t& type, DataSet& set, std::string& err) {
  // The offset is taken before the lead is read, so the error names where the bad block starts.
  uint64_t at = c.position();
  switch (fmt::readLead(c)) {
    case fmt::Lead::kEnd:
      return false;
    case fmt::Lead::kBadMagic:
      return err = "scan.dat: bad block magic at offset " + std::to_string(at), false;
    case fmt::Lead::kCut:
      return err = "scan.dat: truncated block header", false;
    case fmt::Lead::kFound:
      break;
  }
  // crcAt is where the stored CRC sits; the checksum covers every byte after those four up to the
  // end of the file.
  uint64_t crcAt = c.position();
  uint32_t stored = c.u32();
  fmt::BlockFields f;
  fmt::readBlockFields(c, f);
  if (f.fieldsRead < fmt::kAllFields) return err = "scan.dat: truncated block header", false;
  // Only the first block's CRC is checked, and it spans the whole remainder of the file.
  if (first && stored != sv::crc32(&bytes[crcAt + 4], bytes.size() - crcAt - 4))
    return err = "scan.dat: CRC mismatch", false;
  if (f.type > fmt::kMapBlock)
    return err = "scan.dat: unknown block type " + std::to_string(f.type), false;
  type = f.type;
  // Each block overwrites version and key length, so the last block's values are kept.
  set.major = f.major;
  set.minor = f.minor;
  set.keyLength = f.keyLength;
  return true;
}

bool readScanDat(const std::vector<uint8_t>& bytes, DataSet& set, std::string& err) {
  host::ByteCursor c(host::memoryBytes(bytes.data(), bytes.size()));
  // 65536 bytes: room for any record whose length fits in 16 bits.
  std::vector<uint8_t> recordBytes(UINT16_MAX + 1);
  uint16_t type = 0;
  // The loop stops when readBlockHeader returns false, either at a clean end with err still empty
  // or on an error with err set.
  for (bool first = true; readBlockHeader(c, bytes, first, type, set, err); first = false) {
    if (!readRecords(c, type, recordBytes, set, err)) return false;
  }
  // An empty err means the file ended cleanly.
  return err.empty();
}

// Visits the nodes of a tree file in file order: key and data.
template <typename Visit>
bool readTree(const std::vector<uint8_t>& bytes, const char* name, std::string& err, Visit visit) {
  sv::TreeHeader header;
  if (!sv::decodeTreeHeader(bytes.data(), bytes.size(), &header)) {
    return err = std::string(name) + ": not a tree file", false;
  }
  // The CRC covers the file from kTreeCrcFrom to its end.
  if (header.crc != sv::crc32(&bytes[sv::kTreeCrcFrom], bytes.size() - sv::kTreeCrcFrom))
    return err = std::string(name) + ": CRC mismatch", false;
  host::ByteCursor c(host::memoryBytes(bytes.data(), bytes.size()));
  c.seek(sv::kTreeHeaderSize);
  while (c.more()) {
    sv::TreeNode node;
    const uint8_t* fixed = c.span(sv::kTreeNodeFixed);
    // A node is a fixed part followed by node.length data bytes; if either is cut short, data
    // stays null and the read fails.
    const uint8_t* data = fixed != nullptr && sv::decodeTreeNode(fixed, sv::kTreeNodeFixed, &node)
                              ? c.span(node.length)
                              : nullptr;
    if (data == nullptr) return err = std::string(name) + ": truncated node", false;
    visit(node.key, copyOf(data, node.length));
  }
  return true;
}

}  // namespace

bool readDataSet(const std::vector<uint8_t>& scanDat, const std::vector<uint8_t>& namesDat,
                 const std::vector<uint8_t>* cleanDat, DataSet& set, std::string& err) {
  // names.dat and clean.dat are read only after scan.dat succeeds, because the id fix-up below
  // needs its signatures.
  if (!readScanDat(scanDat, set, err)) return false;
  bool ok =
      readTree(namesDat, "names.dat", err, [&](uint32_t key, const std::vector<uint8_t>& data) {
        Virus v;
        // The tree key is cut to 16 bits to form the id.
        v.id = static_cast<uint16_t>(key);
        host::ByteCursor entry(host::memoryBytes(data.data(), data.size()));
        // A names entry starts with a 16-bit info word; the name is taken by nameInEntry.
        v.info = entry.u16();
        v.name = std::string(fmt::nameInEntry(data.data(), data.size()));
        set.viruses.push_back(v);
      });
  // A name serves the id with bit 15 too: give the virus the id its
  // signatures carry.
  std::set<uint16_t> ids;
  for (const Signature& s : set.signatures) ids.insert(s.id);
  for (Virus& v : set.viruses) {
    const auto variant = static_cast<uint16_t>(v.id | fmt::kVariantBit);
    // A virus whose own id has no signatures, while id|kVariantBit has some, takes the variant id;
    // if both ids have signatures, the plain id stays.
    if (ids.count(variant) != 0 && ids.count(v.id) == 0) v.id = variant;
  }
  // The fix-up runs even when names.dat failed; clean.dat is optional and is skipped after a
  // failure.
  if (!ok || cleanDat == nullptr) return ok;
  std::map<uint32_t, Virus*> byCrc;
  // clean.dat keys are CRC-32s of names; when two viruses share a name, the later one owns the
  // entry.
  for (Virus& v : set.viruses) byCrc[sv::crc32(v.name.data(), v.name.size())] = &v;
  return readTree(*cleanDat, "clean.dat", err, [&](uint32_t key, const std::vector<uint8_t>& data) {
    auto it = byCrc.find(key);
    // Records under unknown names, or records shorter than kRemovalRecordSize, are ignored without
    // error.
    if (it == byCrc.end() || data.size() < fmt::kRemovalRecordSize) return;
    Virus& v = *it->second;
    v.hasRemoval = true;
    // Nine signed words, then the method word.
    host::ByteCursor record(host::memoryBytes(data.data(), data.size()));
    for (int f = 0; f < 10; ++f) {
      uint16_t word = record.u16();
      // Word 0xFFFF becomes -1 in fields 0-8 but stays 0xFFFF as the method.
      v.removal[f] = f == 9 ? word : static_cast<int16_t>(word);
    }
  });
}

}  // namespace svdata
