// Reading a data set back from its three files, for `svdata dump`.
#include <cstring>
#include <map>
#include <set>

#include "tools/svdata/dataset.h"
#include "sv/data/scandat_format.h"
#include "sv/validation/crc32.h"

namespace svdata {
namespace {

namespace fmt = sv::scandat;

// Bounded reads over a file's bytes; every read checks the end.
struct Cursor {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  bool ok = true;

  bool has(size_t n) const { return ok && n <= bytes.size() - at; }
  uint32_t get(int size) {
    if (!has(static_cast<size_t>(size))) return ok = false, 0;
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
    at += static_cast<size_t>(size);
    return value;
  }
  std::vector<uint8_t> take(size_t n) {
    if (!has(n)) return ok = false, std::vector<uint8_t>{};
    std::vector<uint8_t> out(bytes.begin() + static_cast<long>(at),
                             bytes.begin() + static_cast<long>(at + n));
    at += n;
    return out;
  }
};

bool readRecord(Cursor& c, uint16_t type, DataSet& set, std::string& err) {
  uint16_t length = static_cast<uint16_t>(c.get(2));
  bool signature =
      type == fmt::kFileBlock || type == fmt::kSkeletonBlock || type == fmt::kExtraBlock;
  if (type <= fmt::kSkeletonBlock) length &= fmt::kSignatureLengthMask;
  std::vector<uint8_t> bytes = c.take(length);
  if (type <= fmt::kSkeletonBlock) fmt::scramble(bytes.data(), bytes.size());
  uint16_t id = static_cast<uint16_t>(c.get(2));
  uint16_t extra = static_cast<uint16_t>(c.get(2));
  if (extra > fmt::kMaxExtraLength) return err = "scan.dat: extra length too large", false;
  c.take(extra);
  if (type == fmt::kMapBlock) set.maps.push_back({static_cast<int16_t>(id), bytes});
  if (!signature) return c.ok;
  Signature s;
  s.kind = type == fmt::kSkeletonBlock ? SignatureKind::kSkeleton : SignatureKind::kFile;
  s.id = id;
  s.bytes = bytes;
  uint16_t count = static_cast<uint16_t>(c.get(2));
  if (count > fmt::kMaxSubPatternCount) return err = "scan.dat: too many sub-patterns", false;
  for (uint16_t i = 0; i < count && c.ok; ++i) {
    SubPattern sub;
    sub.bytes = c.take(c.get(1));
    sub.gap = static_cast<uint8_t>(c.get(1));
    c.get(4);
    s.subs.push_back(sub);
  }
  set.signatures.push_back(s);
  return c.ok;
}

// Block header up to the records; false at a clean end of file.
bool readBlockHeader(Cursor& c, uint16_t& type, DataSet& set, std::string& err) {
  if (c.at == c.bytes.size()) return false;
  if (!c.has(fmt::kLeadLength) ||
      std::memcmp(&c.bytes[c.at], fmt::kMagic, fmt::kMagicLength) != 0) {
    err = "scan.dat: bad block magic at offset " + std::to_string(c.at);
    return false;
  }
  c.at += fmt::kLeadLength;
  while (c.has(1) && c.bytes[c.at] != fmt::kTextEnd) ++c.at;
  c.get(1);
  c.get(4);  // CRC, checked by the caller for the first block
  type = static_cast<uint16_t>(c.get(2));
  c.get(4);
  set.major = static_cast<uint16_t>(c.get(2));
  set.minor = static_cast<uint16_t>(c.get(2));
  c.get(2);
  c.get(4);
  set.keyLength = static_cast<uint16_t>(c.get(2));
  if (!c.ok) err = "scan.dat: truncated block header";
  return c.ok;
}

bool readScanDat(const std::vector<uint8_t>& bytes, DataSet& set, std::string& err) {
  Cursor c{bytes};
  bool first = true;
  uint16_t type = 0;
  while (readBlockHeader(c, type, set, err)) {
    if (first) {
      size_t crcAt = c.at - fmt::kFixedHeaderLength - 4;
      uint32_t stored = 0;
      std::memcpy(&stored, &bytes[crcAt], 4);
      if (stored != sv::crc32(&bytes[crcAt + 4], bytes.size() - crcAt - 4)) {
        return err = "scan.dat: CRC mismatch", false;
      }
      first = false;
    }
    if (type > fmt::kMapBlock)
      return err = "scan.dat: unknown block type " + std::to_string(type), false;
    while (c.at < bytes.size()) {
      if (c.has(2) && bytes[c.at] == 0 && bytes[c.at + 1] == 0) {
        c.at += 2;
        break;
      }
      if (!readRecord(c, type, set, err))
        return err.empty() ? (err = "scan.dat: truncated record", false) : false;
    }
  }
  return err.empty();
}

// Visits the nodes of a tree file in file order: key and data.
template <typename Visit>
bool readTree(const std::vector<uint8_t>& bytes, const char* name, std::string& err, Visit visit) {
  if (bytes.size() < 28 || std::memcmp(bytes.data(), "F_TREE", 6) != 0) {
    return err = std::string(name) + ": not a tree file", false;
  }
  uint32_t stored = 0;
  std::memcpy(&stored, &bytes[8], 4);
  if (stored != sv::crc32(&bytes[12], bytes.size() - 12))
    return err = std::string(name) + ": CRC mismatch", false;
  Cursor c{bytes, 28};
  while (c.at < bytes.size()) {
    uint32_t key = c.get(4);
    c.get(1);
    c.get(4);
    c.get(4);
    std::vector<uint8_t> data = c.take(c.get(2));
    if (!c.ok) return err = std::string(name) + ": truncated node", false;
    visit(key, data);
  }
  return true;
}

}  // namespace

bool readDataSet(const std::vector<uint8_t>& scanDat, const std::vector<uint8_t>& namesDat,
                 const std::vector<uint8_t>* cleanDat, DataSet& set, std::string& err) {
  if (!readScanDat(scanDat, set, err)) return false;
  bool ok =
      readTree(namesDat, "names.dat", err, [&](uint32_t key, const std::vector<uint8_t>& data) {
        Virus v;
        v.id = static_cast<uint16_t>(key);
        if (data.size() >= fmt::kNameInfoBytes) {
          v.info = static_cast<uint16_t>(data[0] | data[1] << 8);
          // The name ends at its zero byte or at the end of the data.
          for (size_t i = fmt::kNameInfoBytes; i < data.size() && data[i] != 0; ++i)
            v.name += static_cast<char>(data[i]);
        }
        set.viruses.push_back(v);
      });
  // A name serves the id with bit 15 too: give the virus the id its
  // signatures carry.
  std::set<uint16_t> ids;
  for (const Signature& s : set.signatures) ids.insert(s.id);
  for (Virus& v : set.viruses) {
    const auto variant = static_cast<uint16_t>(v.id | fmt::kVariantBit);
    if (ids.count(variant) != 0 && ids.count(v.id) == 0) v.id = variant;
  }
  if (!ok || cleanDat == nullptr) return ok;
  std::map<uint32_t, Virus*> byCrc;
  for (Virus& v : set.viruses) byCrc[sv::crc32(v.name.data(), v.name.size())] = &v;
  return readTree(*cleanDat, "clean.dat", err, [&](uint32_t key, const std::vector<uint8_t>& data) {
    auto it = byCrc.find(key);
    if (it == byCrc.end() || data.size() < fmt::kRemovalRecordSize) return;
    Virus& v = *it->second;
    v.hasRemoval = true;
    for (int f = 0; f < 10; ++f) {
      uint16_t word = static_cast<uint16_t>(data[2 * f] | data[2 * f + 1] << 8);
      v.removal[f] = f == 9 ? word : static_cast<int16_t>(word);
    }
  });
}

}  // namespace svdata
